#include "app/AppWiring.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/RecorderTouchLock.h"
#include "core/AppCore.h"
#include "core/ImageFetcher.h"
#include "core/UiHooks.h"
#include "engine/CurrentSongFetcher.h"
#include "engine/PlayerHandler.h"
#include "engine/Record.h"
#include "engine/Recorder.h"
#include "engine/RecorderHooks.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioOutput.h"
#include "platform/net/Http.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "ui/shell/AlertPresenterImpl.h"
#include "ui/shell/KalvetrinAppDelegate.h"
#include "ui/listen/ListenRadioViewController.h"
#include "ui/shell/ListeningScreenHook.h"
#include "web/MongooseDaemon.h"

namespace kvn {

namespace {

// Waits until no MP3 file is being finished, at most boundSeconds.
bool waitForRecorder(Recorder& recorder, double boundSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
    while (recorder.finishingCount() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    recorder.waitUntilFinished();   // every finishing thread is done: only joins them
    return true;
}

}  // namespace

void wireApplication(const std::shared_ptr<KalvetrinAppDelegate>& delegate) {
    AppCore::ManagerFactories f;
    f.recordsManager = [] { return std::make_shared<RecordingsManager>(); };
    f.mongooseDaemon = [] { return std::make_shared<MongooseDaemon>(); };
    AppCore::setManagerFactories(std::move(f));

    hooks::setListeningScreen(std::make_shared<ListeningScreenHook>());
    hooks::setAlertPresenter(std::make_shared<AlertPresenterImpl>());
    hooks::setAppShell(delegate);
    hooks::setRecorderProgress(std::make_shared<RecorderTouchLock>());

    // Quitting (window closed, SIGTERM, SIGINT) must not cut an MP3 recording
    // short: its tail and trailer are written by the recorder's own thread.
    delegate->setWillTerminateHandler([] { finishRecordingForQuit(); });

    // The volume slider drives the speakers' volume.
    ui::VolumeView::setVolumeBinding([] { return AudioOutput::volume(); },
                                     [](double v) { AudioOutput::setVolume(v); });
}

bool finishRecordingForQuit(double boundSeconds) {
    Recorder& recorder = Recorder::instance();
    auto core = AppCore::existing();
    std::shared_ptr<RecordingsManager> manager = core ? core->recordsManager() : nullptr;
    const std::optional<std::string> name = manager ? manager->currentFilename() : std::nullopt;
    const bool wasRecording = recorder.recordInProgress();

    // Stop first (an MP3 file goes to its finishing thread), list afterwards,
    // once the file is whole and its playing time can be measured.
    const bool hadAudio = wasRecording && recorder.stopRecord(true);
    const bool finished = waitForRecorder(recorder, boundSeconds);
    if (!finished)
        logLine("Quit: a recording was still being saved after %.0f s; its file may be incomplete", boundSeconds);

    if (name) {
        if (!hadAudio) {
            // Nothing was recorded, or the recorder had already stopped after
            // an error: as the recordings panel does then, the file stays
            // unlisted.
            manager->stopRecording(false, "");
        } else {
            auto measured = finished ? Record::initWithFilePath(files::join(manager->folder(), *name), std::nullopt)
                                     : nullptr;
            manager->stopRecording(true, measured ? measured->duration : RecordingsManager::timeItervalToDateStringMMSS(0));
        }
    }
    return finished;
}

void shutdownApplication(std::shared_ptr<KalvetrinAppDelegate> delegate, int status) {
    // The main loop runs no more: a worker that waits for it (postAndWait)
    // is let go at once instead of holding up the joins below.
    RunLoop::main().stop();
    // Nothing more from the network: transfers still running end now, so
    // the threads that wait for them can be joined at once.
    http::abortAll();

    // Playback: play requests being resolved and every engine's threads.
    PlayerHandler::shutdown();
    // The listening screen's title poller.
    CurrentSongFetcher::joinWorkers();
    // Logo lookups and downloads.
    ImageFetcher::shutdown();
    // Recordings being finished: the quit path has waited for them, up to its
    // bound. One still being saved after that (a stalled disk) would hang the
    // quit if joined and still uses what the steps below release, so the
    // process ends here; the settings were written at termination.
    if (Recorder::instance().finishingCount() > 0) {
        logLine("Quit: ending without waiting further for the recording being saved");
        std::_Exit(status);
    }
    Recorder::instance().waitUntilFinished();

    // The screens: alerts first (nothing looks them up once they are gone),
    // then the hooks, the application's windows, the delegate with the
    // window tree, and last the listening screen, which the tab stacks held.
    ui::AlertView::resetAll();
    hooks::setRecorderProgress(nullptr);
    hooks::setListeningScreen(nullptr);
    hooks::setAlertPresenter(nullptr);
    hooks::setAppShell(nullptr);
    ui::Application::shared().reset();
    delegate.reset();
    ListenRadioViewController::resetInstance();

    // The core: the loads that hold it, then the core itself with its logo
    // queue's threads, its managers and the web server.
    AppCore::joinLoaders();
    AppCore::setInstance(nullptr);

    // The asynchronous network workers.
    http::shutdown();
}

}  // namespace kvn
