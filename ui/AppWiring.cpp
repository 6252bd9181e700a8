/*
 * Installs the manager factories, the UI hooks and the volume binding in one call. A factory
 * builds its manager only when invoked, while the two UI hook objects are created here at once and
 * the shell hook takes the caller's delegate.
 */
#include "ui/AppWiring.h"

#include "platform/media/AudioOutput.h"
#include "platform/ui/Controls.h"

#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "engine/RecordingsManager.h"
#include "ui/AlertPresenterImpl.h"
#include "ui/KalvetrinAppDelegate.h"
#include "ui/ListeningScreenHook.h"
#include "web/MongooseDaemon.h"

namespace kvn {

void wireApplication(const std::shared_ptr<KalvetrinAppDelegate>& delegate) {
    AppCore::ManagerFactories f;
    f.recordsManager = [] { return std::make_shared<RecordingsManager>(); };
    f.mongooseDaemon = [] { return std::make_shared<MongooseDaemon>(); };
    // Both factories must be assigned by now, because the struct is moved away here.
    AppCore::setManagerFactories(std::move(f));

    hooks::setListeningScreen(std::make_shared<ListeningScreenHook>());
    hooks::setAlertPresenter(std::make_shared<AlertPresenterImpl>());
    hooks::setAppShell(delegate);

    // The volume slider drives the speakers' volume.
    ui::VolumeView::setVolumeBinding([] { return AudioOutput::volume(); },
                                     [](double v) { AudioOutput::setVolume(v); });
}

}  // namespace kvn
