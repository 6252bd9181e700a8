// The station list while scrolling.
//
// 1. Frame time: a station list of 8 visible rows with logos, name, status
//    icon, count line and arrow, scrolled by 6 points per frame; each frame is
//    a full 320x480 software render of the screen (status bar, navigation
//    bar, the list, the tab bar). Budget: 4 ms.
// 2. Memory: scrolling through 1,000 stations from the top to the bottom and
//    back; the resident size is read before and after (cells are reused and
//    the logos are shared images, so it stays flat).
//
// Plain main: `lists_bench`. Runs on the headless host (no display needed).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/Station.h"
#include "platform/foundation/Json.h"
#include "platform/graphics/Context.h"
#include "platform/host/HeadlessHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"
#include "ui/lists/UITableViewControllerTemplate.h"

#include "BenchSupport.h"

using namespace kvn;
using namespace kvn::ui;
using kvn::bench::residentKB;

namespace {

// A list of stations served the way the station list serves them.
class BenchList : public UITableViewControllerTemplate {
public:
    std::vector<StationRef> stations;
    int numberOfRows(TableView*, int) override { return int(stations.size()); }
    TableViewCellRef cellForRow(TableView* t, IndexPath ip) override {
        return stationRow(t, "StationCell", stations[size_t(ip.row)], false, CellCountModeListeners);
    }
};

ImageRef makeLogo(int i) {
    auto img = Image::create(80, 80);
    gfx::Context ctx(img);
    ctx.beginPath();
    ctx.addEllipse(Rect(4, 4, 72, 72));
    ctx.setColor(Color::rgb(40 + (i * 37) % 200, 60 + (i * 91) % 180, 80 + (i * 53) % 160));
    ctx.fill();
    return img;
}

}  // namespace

int main() {
    host::HeadlessHost host;
    char docs[] = "/tmp/kvn-lists-bench-XXXXXX";   // an empty documents folder: the default skin only
    if (!::mkdtemp(docs)) return 1;
    auto skins = std::make_shared<SkinManager>(docs, std::string(KVN_BUNDLE_DIR) + "/Skins");
    setSkinManagerInUse(skins);

    std::vector<ImageRef> logos;
    for (int i = 0; i < 16; ++i) logos.push_back(makeLogo(i));
    auto list = std::make_shared<BenchList>();
    const char* names[] = {"Радио Маяк", "Европа Плюс", "Наше Радио", "Ретро FM", "Джаз Волна", "Эхо Города"};
    for (int i = 0; i < 1000; ++i) {
        auto v = json::parse(R"({"id_channel":)" + std::to_string(5000 + i) + R"(,"name":")" + names[i % 6] + " " +
                             std::to_string(i + 1) + R"(","count":)" + std::to_string(2000 - i) + R"(,"status":)" +
                             std::to_string(i % 5 == 0 ? 2 : (i % 7 == 0 ? 1 : 0)) +
                             R"(,"urls":[{"bitrate":"128","url":"http://127.0.0.1:9/s.mp3"}]})");
        StationRef st = Station::initStation(*v);
        st->setLogo(logos[size_t(i) % logos.size()]);
        st->setDownloadedLogo(true);   // from the cache: nothing is fetched
        list->stations.push_back(st);
    }

    auto window = std::make_shared<Window>();
    window->setContents(skinImage("mainbck.png"));
    auto nav = std::make_shared<NavigationController>(list);
    nav->navigationBar()->setBarStyle(BarStyle::Black);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav});
    list->setTitle("Поп-музыка");
    setRootViewController(*window, tabs);
    tabs->view()->setFrame(Rect(0, 20, 320, 460));
    window->makeKeyAndVisible();
    host.advance(1);

    TableView* table = list->tableView();
    ImageRef frame = Image::create(320, 480);
    auto render = [&] {
        gfx::Context ctx(frame);
        Application::shared().render(ctx);
    };
    for (int i = 0; i < 30; ++i) render();   // warm the font and glyph caches

    // 1. Frames while scrolling.
    std::vector<double> ms;
    double y = 0;
    for (int i = 0; i < 600; ++i) {
        y += 6;
        table->setContentOffset({0, y});
        auto t0 = std::chrono::steady_clock::now();
        table->layoutIfNeeded();
        render();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        host.runPending();
    }
    if (const char* shot = std::getenv("KVN_BENCH_FRAME")) frame->writePng(shot);
    const auto t = bench::frameTimes(ms);
    std::printf("scrolling frame, 8 rows with logos, 320x480 software render, %zu frames: mean %.3f ms, median %.3f ms, "
                "p95 %.3f ms, max %.3f ms (budget 4 ms)\n",
                t.count, t.mean, t.median, t.p95, t.max);

    // 2. Memory over 1,000 stations, top to bottom and back, twice.
    table->setContentOffset({0, 0});
    render();
    long before = residentKB();
    double maxY = table->contentSize().height - table->frame().height();
    size_t cellsSeen = 0;
    for (int pass = 0; pass < 4; ++pass) {
        for (double p = 0; p <= maxY; p += 24) {
            double off = pass % 2 == 0 ? p : maxY - p;
            table->setContentOffset({0, off});
            table->layoutIfNeeded();
            cellsSeen = std::max(cellsSeen, table->visibleCells().size());
            render();
            host.runPending();   // the main loop runs between frames
        }
        long now = residentKB();
        std::printf("memory after pass %d over 1,000 stations: %ld KB resident (%+ld KB since the top)\n", pass + 1, now,
                    now - before);
    }
    ::rmdir(docs);
    return 0;
}
