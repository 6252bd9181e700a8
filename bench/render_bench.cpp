// Rendering cost of a busy screen and idle cost of the window host.
//
// 1. Frame time: a full 320x480 software render of the station list (status
//    bar, black navigation bar, 8 rows with logos, two labels and marks each,
//    tab bar with four icons), rendered again and again; the budget is 4 ms.
// 2. Idle CPU of the window host: the same screen in a real SDL window with
//    nothing changing, for 10 s; then a marquee-like endless animation is shown
//    for a second and hidden, and another 10 s are measured. CPU time is the
//    process's user+system time (getrusage) over the wall time; frames are the
//    frames the host presented. Needs a display (run under xvfb-run on a
//    machine without one); without one this part is skipped.
//
// Plain main: `render_bench [seconds]` (default 10 s per idle phase).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/host/WindowHost.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/Window.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

ImageRef skin(const std::string& name) { return Image::fromFile(std::string(KVN_BUNDLE_DIR) + "/Skins/Default.kvns/" + name); }

class Busy : public TableViewController {
public:
    ImageRef logo = skin("radio_def.png"), mark = skin("ico_new.png"), arrow = skin("arrow.png");
    Busy() { setTitle("Станции"); tabBarItem().setImage(skin("radio.png")); }
    void viewDidLoad() override {
        tableView()->setRowHeight(48);
        tableView()->setBackgroundColor(Color::clear());
        tableView()->setSeparatorColor(Color::clear());
    }
    int numberOfRows(TableView*, int) override { return 8; }
    TableViewCellRef cellForRow(TableView* t, IndexPath ip) override {
        auto c = t->dequeueReusableCell("Cell");
        if (!c) {
            c = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
            auto bg = std::make_shared<View>();
            bg->setBackgroundColor(Color{0, 0, 0, 0.35});
            c->setBackgroundView(bg);
            auto l = std::make_shared<ImageView>(Rect(5, 4, 40, 40));
            l->setImage(logo);
            c->contentView()->addSubview(l);
            auto name = std::make_shared<Label>(Rect(55, 5, 220, 22));
            name->setTag(2);
            name->setFont(Font::named("Helvetica-Bold", 16));
            name->setTextColor(Color::whiteColor());
            c->contentView()->addSubview(name);
            auto detail = std::make_shared<Label>(Rect(55, 26, 220, 18));
            detail->setTag(3);
            detail->setFont(Font::named("Helvetica", 13));
            detail->setTextColor(Color::rgb(170, 178, 196));
            c->contentView()->addSubview(detail);
            auto m = std::make_shared<ImageView>(Rect(255, 17, 30, 14));
            m->setImage(mark);
            c->contentView()->addSubview(m);
            auto a = std::make_shared<ImageView>(Rect(292, 17, 8, 13));
            a->setImage(arrow);
            c->contentView()->addSubview(a);
        }
        static_cast<Label*>(c->contentView()->viewWithTag(2))->setText("Радио станция номер " + std::to_string(ip.row + 1));
        static_cast<Label*>(c->contentView()->viewWithTag(3))->setText(std::to_string(1000 - ip.row * 97) + " слушателей");
        return c;
    }
};

class Plain : public ViewController {
public:
    Plain(const std::string& t, const std::string& icon) {
        setTitle(t);
        tabBarItem().setImage(skin(icon));
    }
};

struct Screen {
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
    std::shared_ptr<View> marquee = std::make_shared<View>(Rect(0, 2, 320, 16));
    Screen() {
        window->setContents(skin("mainbck.png"));
        window->makeKeyAndVisible();
        auto nav = std::make_shared<NavigationController>(std::make_shared<Busy>());
        nav->navigationBar()->setBarStyle(BarStyle::Black);
        tabs->setViewControllers({nav, std::make_shared<Plain>("Топ", "top.png"), std::make_shared<Plain>("Избранное", "fav.png"),
                                  std::make_shared<Plain>("Настройки", "ico_settings.png")});
        tabs->view()->setFrame(Rect(0, 20, 320, 460));
        setRootViewController(*window, tabs);
        // The now-playing strip lives under the status bar until it is shown.
        auto text = std::make_shared<Label>(Rect(0, 0, 600, 16));
        text->setText("Сейчас играет: Кино — Группа крови · Radio 1 · 128 kbps");
        text->setTextColor(Color::whiteColor());
        marquee->addSubview(text);
        marquee->setHidden(true);
        window->addSubview(marquee);
        Application::shared().setStatusBarHidden(false);
    }
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void frameTime() {
    RunLoop::main().adoptCurrentThread();
    Screen s;
    ImageRef img = Image::create(320, 480);
    auto renderOnce = [&] {
        gfx::Context ctx(img);
        Application::shared().render(ctx);
    };
    for (int i = 0; i < 20; ++i) renderOnce();  // warm caches (fonts, glyphs)
    std::vector<double> ms;
    for (int i = 0; i < 500; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        renderOnce();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("frame: busy list screen, 320x480 software render, %zu frames: mean %.3f ms, median %.3f ms, p95 %.3f ms (budget 4 ms)\n",
                ms.size(), sum / ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100]);
    Application::shared().reset();
}

void idleCpu(double seconds) {
    host::WindowHost host;
    if (!host.open("render_bench")) {
        std::printf("idle: skipped (no display; run under xvfb-run)\n");
        return;
    }
    Screen s;
    struct Phase { double cpu0 = 0; int frames0 = 0; };
    auto measure = [&](const char* name, double start, double len) {
        auto p = std::make_shared<Phase>();
        RunLoop::main().scheduleTimer(start, false, [&host, p](Timer&) {
            p->cpu0 = cpuSeconds();
            p->frames0 = host.framesPresented();
        });
        RunLoop::main().scheduleTimer(start + len, false, [&host, p, name, len](Timer&) {
            double cpu = cpuSeconds() - p->cpu0;
            std::printf("idle: %s: %.1f s wall, %.3f s CPU (%.2f %%), %d frames presented\n", name, len, cpu, 100 * cpu / len,
                        host.framesPresented() - p->frames0);
            std::fflush(stdout);
        });
    };
    // Phase 1: the tab bar with nothing playing.
    measure("tab bar, nothing playing", 1.0, seconds);
    // Phase 2: the strip shows and runs for a second, then hides (its
    // animation keeps going underneath, as the stopped marquee does).
    double t2 = 1.0 + seconds + 0.5;
    RunLoop::main().scheduleTimer(t2, false, [&s](Timer&) {
        s.marquee->setFrame(Rect(0, 66, 320, 16));
        s.marquee->setHidden(false);
        s.marquee->subviews()[0]->addRepeatingPositionAnimation({300, 8}, {20, 8}, 8);
    });
    RunLoop::main().scheduleTimer(t2 + 1.0, false, [&s](Timer&) { s.marquee->setHidden(true); });
    measure("after the strip was shown and hidden", t2 + 2.0, seconds);
    RunLoop::main().scheduleTimer(t2 + 2.0 + seconds + 0.2, false, [&host](Timer&) { host.quit(); });
    host.run();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    frameTime();
    idleCpu(seconds);
    return 0;
}
