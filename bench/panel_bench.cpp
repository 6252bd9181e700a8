// Main-loop cost of the recordings panel on the headless host:
//
// 1. Opening the panel over 500 recordings: the tap on the handle, the list
//    counting and laying out its rows, and the first frame rendered with
//    the list on screen; then the reload that "recordsUpdated" causes with
//    500 recordings. Budget: 50 ms. The slide itself runs on the virtual
//    clock and costs no wall time here.
// 2. A frame while the recording clock runs: one tick of the clock (its
//    label changes) and a full 320x480 render of the screen with the open
//    panel. Budget: 4 ms per frame.
//
// The panel is shown on its own, over the window's skin background and the
// control bar, in the listening screen's place (64 points from the top);
// the recordings are real entries of a recordings manager over files in a
// temporary Documents folder. A plain main; run by hand:
// build/bench/panel_bench [repetitions]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/AppCore.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/host/HeadlessHost.h"
#include "platform/media/AudioTypes.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "skins/SkinImage.h"
#include "ui/records/RecordTab.h"
#include "ui/records/TabsView.h"

namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;
using namespace kvn;

namespace {

double msSince(Wall::time_point t0) { return std::chrono::duration<double, std::milli>(Wall::now() - t0).count(); }

// A station that "plays" an MP3 stream: the recorder writes packets.
struct BenchSource : RecordingSource {
    uint32_t fileTypeHint() override { return kAudioFileMP3Type; }
    AudioStreamBasicDescription audioFormat() override {
        AudioStreamBasicDescription f{};
        f.mSampleRate = 44100;
        f.mFormatID = kAudioFormatMPEGLayer3;
        f.mChannelsPerFrame = 2;
        f.mFramesPerPacket = 1152;
        return f;
    }
    std::optional<std::string> stationName() override { return std::string("Bench FM"); }
};

struct Stats {
    double mean = 0, max = 0, p95 = 0;
};
Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    for (double x : v) s.mean += x;
    s.mean /= double(v.size());
    s.max = v.back();
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path tmp = fs::temp_directory_path() / ("kvn_panel_bench_" + std::to_string(getpid()));
    fs::create_directories(tmp / "home" / "Documents");
    paths::setBundle(KVN_BUNDLE_DIR);
    paths::setHome((tmp / "home").string());
    strings::reload();

    host::HeadlessHost host;
    // The clocks count from dates: let the dates follow the virtual clock.
    ManualClock* virtualClock = &host.clock();
    setWallClock([virtualClock] { return 1797415200 + virtualClock->now(); });
    auto core = std::make_shared<AppCore>();
    AppCore::setInstance(core);
    const std::string documents = paths::documents();
    AppCore::ManagerFactories f;
    f.recordsManager = [documents] {
        return std::make_shared<RecordingsManager>(documents, std::make_shared<BenchSource>(), Recorder::instance());
    };
    AppCore::setManagerFactories(f);
    core->loadAdditionalManagers();
    auto manager = core->recordsManager();

    // 500 recordings, as 500 stopped recordings would have listed them.
    for (int i = 0; i < 500; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "%02d.12.2026 %02d:%02d - Станция номер %d.mp3", 1 + i % 28, i % 24, i % 60, i);
        files::writeFileAtomically(files::join(documents, name), std::string(417, 'x'));
        manager->addNewRecordWithFilename(name, RecordingsManager::timeItervalToDateStringMMSS(60.0 + i * 7));
    }

    // The listening screen's place: the window's background, the panel, the
    // control bar over its lower part, the shading last.
    ui::Application::shared().setStatusBarHidden(false);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 480));
    window->setContents(skinImage("mainbck.png"));
    window->makeKeyAndVisible();
    auto screenView = std::make_shared<ui::View>(ui::Rect(0, 64, 320, 416));
    window->addSubview(screenView);
    const auto built0 = Wall::now();
    auto panel = std::make_shared<TabsView>(ui::Point(0, 300));
    screenView->addSubview(panel);
    auto bar = std::make_shared<ui::ImageView>(skinImage("taskbarbck.png"));
    bar->setFrame(ui::Rect(0, 331, 320, 85));
    screenView->addSubview(bar);
    screenView->addSubview(panel->gradient());
    RecordTab& tab = *panel->fullRecTab();
    host.render();
    const double built = msSince(built0);

    // 1. Opening over 500 recordings (and closing between repetitions).
    std::vector<double> opens, reloads;
    for (int r = 0; r < reps; ++r) {
        auto t0 = Wall::now();
        panel->setSelectedTab(&tab, true);
        tab.recordingsTable()->reloadData();   // the list as it is now
        tab.recordingsTable()->layoutIfNeeded();
        host.render();
        opens.push_back(msSince(t0));
        host.advance(0.5);

        t0 = Wall::now();
        NotificationCenter::defaultCenter().post(RecordsUpdatedNotification, nullptr);
        tab.recordingsTable()->layoutIfNeeded();
        host.render();
        reloads.push_back(msSince(t0));

        panel->setSelectedTab(&tab, true);
        host.advance(0.5);
        host.render();
    }
    panel->setSelectedTab(&tab, true);
    host.advance(0.5);
    const int rows = tab.recordingsTable()->numberOfRows(0);

    // 2. Frames while the recording clock runs.
    tab.startRecordTimer();
    std::vector<double> frames;
    for (int i = 0; i < reps * 20; ++i) {
        auto t0 = Wall::now();
        host.advance(1.0);   // one tick: the clock's label changes
        host.render();
        frames.push_back(msSince(t0));
    }
    const std::string clock = tab.timerLabel()->text();
    tab.stopRecordTimer(true);
    Recorder::instance().waitUntilFinished();

    const Stats o = stats(opens), rl = stats(reloads), fr = stats(frames);
    std::printf("recordings listed:                       %d\n", rows);
    std::printf("panel built with 500 (init + 1st frame): %6.2f ms\n", built);
    std::printf("open over 500 recordings (tap..frame):   mean %6.2f ms  p95 %6.2f ms  max %6.2f ms  (budget 50 ms)\n",
                o.mean, o.p95, o.max);
    std::printf("reload on recordsUpdated (500):          mean %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", rl.mean, rl.p95,
                rl.max);
    std::printf("frame while recording (tick + render):   mean %6.2f ms  p95 %6.2f ms  max %6.2f ms  (budget 4 ms)\n",
                fr.mean, fr.p95, fr.max);
    std::printf("recording clock after the frames:        %s\n", clock.c_str());

    AppCore::setInstance(nullptr);
    setWallClock(nullptr);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    const bool ok = o.max < 50 && fr.p95 < 4;
    return ok ? 0 : 1;
}
