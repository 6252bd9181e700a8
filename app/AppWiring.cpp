#include "app/AppWiring.h"

#include <chrono>
#include <optional>
#include <thread>

#include "app/RecorderTouchLock.h"
#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "engine/Record.h"
#include "engine/Recorder.h"
#include "engine/RecorderHooks.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioOutput.h"
#include "platform/ui/Controls.h"
#include "ui/AlertPresenterImpl.h"
#include "ui/KalvetrinAppDelegate.h"
#include "ui/ListeningScreenHook.h"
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

}  // namespace kvn
