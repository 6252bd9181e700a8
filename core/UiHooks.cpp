/*
 * Holds the registered screen hooks in three process-wide slots behind one mutex and routes alerts
 * to the main loop. Getters return a shared_ptr copy, so a hook stays alive for its caller even
 * when another one replaces it meanwhile.
 */
#include "core/UiHooks.h"

#include <mutex>

#include "platform/foundation/RunLoop.h"

namespace kvn::hooks {
namespace {
std::mutex g_mutex;
std::shared_ptr<ListeningScreenHooks> g_listening;
std::shared_ptr<AlertPresenter> g_alerts;
std::shared_ptr<AppShellHooks> g_shell;
}  // namespace

void setListeningScreen(std::shared_ptr<ListeningScreenHooks> h) { std::lock_guard l(g_mutex); g_listening = std::move(h); }
void setAlertPresenter(std::shared_ptr<AlertPresenter> h) { std::lock_guard l(g_mutex); g_alerts = std::move(h); }
void setAppShell(std::shared_ptr<AppShellHooks> h) { std::lock_guard l(g_mutex); g_shell = std::move(h); }
std::shared_ptr<ListeningScreenHooks> listeningScreen() { std::lock_guard l(g_mutex); return g_listening; }
std::shared_ptr<AlertPresenter> alertPresenter() { std::lock_guard l(g_mutex); return g_alerts; }
std::shared_ptr<AppShellHooks> appShell() { std::lock_guard l(g_mutex); return g_shell; }

void showAlert(AlertRequest alert, bool waitUntilShown) {
    auto task = [alert = std::move(alert)]() {
        // The presenter is looked up when the task runs, so one registered after the request still
        // gets the alert; with none the alert is dropped.
        if (auto p = alertPresenter()) p->showAlert(alert);
    };
    if (waitUntilShown)
        RunLoop::main().postAndWait(task);
    else if (isMainThread())
        task();
    else
        RunLoop::main().post(task);
}

}  // namespace kvn::hooks
