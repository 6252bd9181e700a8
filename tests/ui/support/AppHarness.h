#pragma once
// What the screen tests share to bring the application up on the headless
// host: the shipped resources linked into a temp bundle, the catalogue
// fixture and its recorded requests, a chosen connection type, the launch
// as the program wires it, the waits, and where screenshots go.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppWiring.h"
#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "engine/RecorderHooks.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/host/HeadlessHost.h"
#include "platform/net/Http.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "support/FixtureServer.h"
#include "support/TempDir.h"
#include "ui/shell/KalvetrinAppDelegate.h"

namespace kvn::test {

// The salt the catalogue fixture signs with in the screen tests.
inline constexpr const char* kCatalogueSalt = "Qw3rTy7uIo9pAs";

// Which shipped resources to link into the test bundle.
struct ShippedResources {
    bool skins = true;
    bool defaultPng = false;   // the launch image
    bool strings = true;
    bool web = false;
};

// Links them in; a link already there (a table row setting up again) stays.
inline void linkShippedResources(const TempDir& dir, ShippedResources what = {}) {
    namespace fs = std::filesystem;
    const std::string real = realBundleDir();
    std::error_code ec;
    if (what.skins) fs::create_directory_symlink(real + "/Skins", dir.bundle() + "/Skins", ec);
    if (what.defaultPng) fs::create_symlink(real + "/Default.png", dir.bundle() + "/Default.png", ec);
    if (what.strings) fs::create_directory_symlink(real + "/strings", dir.bundle() + "/strings", ec);
    if (what.web) fs::create_directory_symlink(real + "/web", dir.bundle() + "/web", ec);
}

// Reachability answers from status (a ConnectionStatus, or an atomic one, that
// the test may change later).
template <class Status>
void followConnection(const Status& status) {
    reachability::setReader([&status] {
        reachability::Flags f;
        f.reachable = status != ConnectionStatusNone;
        f.isWWAN = status == ConnectionStatusCellular;
        return f;
    });
}

// A connection that stays Wi-Fi.
inline void alwaysOnWiFi() {
    static const ConnectionStatus wifi = ConnectionStatusWiFi;
    followConnection(wifi);
}

// The bundle's Info.plist naming the catalogue server and salt; the bundle
// and its strings are then the ones in use.
inline void useCatalogue(const TempDir& dir, const std::string& url, const char* salt = kCatalogueSalt) {
    plist::writeFile(dir.bundle() + "/Info.plist",
                     Value(Dict{{"CFBundleName", "Kalvetrin"}, {"CFBundleVersion", "1.0"},
                                {"KVNCatalogueServerURL", url}, {"KVNSigningSalt", salt}}));
    paths::setBundle(dir.bundle());
    strings::reload();
}

// The catalogue fixture, with a script of answers when one is given (written
// into the temp folder). The caller checks ok().
inline std::unique_ptr<FixtureServer> startCatalogue(const TempDir& dir, const std::string& scriptJson = "",
                                                     const char* salt = kCatalogueSalt) {
    std::vector<std::string> args{"--salt", salt};
    if (!scriptJson.empty()) {
        args.push_back("--script");
        args.push_back(dir.write("script.json", scriptJson));
    }
    return std::make_unique<FixtureServer>("catalogue_server.py", args);
}

// Replaces the fixture's script of answers through its own route.
inline bool postScript(const FixtureServer& server, const std::string& scriptJson) {
    http::Request r;
    r.url = server.url("/__script");
    r.method = "POST";
    r.body = scriptJson;
    return http::perform(r).ok;
}

// Forgets the requests the fixture recorded so far.
inline void resetRecordedRequests(const FixtureServer& server) {
    http::Request r;
    r.url = server.url("/__reset");
    r.method = "POST";
    http::perform(r);
}

// Every request the fixture recorded, in order (none when it does not answer).
inline std::vector<Value> recordedRequests(const FixtureServer& server) {
    http::Request r;
    r.url = server.url("/__requests");
    auto resp = http::perform(r);
    if (!resp.ok) return {};
    auto v = json::parse(resp.body);
    if (!v || !v->isArray()) return {};
    return v->asArray();
}

inline bool isCommand(const Value& request, const std::string& cmd) {
    const Value* c = request.find("cmd");
    return c && c->isString() && c->stringValue() == cmd;
}

// The queries of the catalogue requests with that "cmd", in order.
inline std::vector<Value> commandQueries(const FixtureServer& server, const std::string& cmd) {
    std::vector<Value> out;
    for (const Value& e : recordedRequests(server))
        if (isCommand(e, cmd))
            if (const Value* q = e.find("query")) out.push_back(*q);
    return out;
}

// How many catalogue requests with that "cmd" came.
inline size_t commandRequests(const FixtureServer& server, const std::string& cmd) {
    size_t n = 0;
    for (const Value& e : recordedRequests(server))
        if (isCommand(e, cmd)) ++n;
    return n;
}

// Lets the virtual clock run in steps until pred holds or realSeconds of
// real time have passed.
inline bool waitUntil(host::HeadlessHost& host, const std::function<bool()>& pred, double realSeconds = 15,
                      double step = 0.05) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        host.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// build/screenshots/<name>.png: the build folder is the nearest one with a
// CMakeCache.txt.
inline std::string screenshotPath(const std::string& name) {
    auto d = std::filesystem::current_path();
    while (!std::filesystem::exists(d / "CMakeCache.txt") && d.has_parent_path() && d != d.parent_path())
        d = d.parent_path();
    d /= "screenshots";
    std::filesystem::create_directories(d);
    return (d / (name + ".png")).string();
}

// A row's own buttons as the user sees them: the editing control (the minus
// or plus of the edit mode) and the delete confirmation ("Delete").
inline ui::Button* rowButton(const ui::TableViewCell& cell, bool confirmation) {
    for (const auto& v : cell.subviews())
        if (auto* b = dynamic_cast<ui::Button*>(v.get()); b && !b->isHidden())
            if ((b->currentTitle() == "Delete") == confirmation) return b;
    return nullptr;
}

// The screen point of a view's centre.
inline ui::Point screenCentre(const ui::View& v) {
    ui::Rect r = v.screenRect();
    return ui::Point(r.midX(), r.midY());
}

// The screen point of a row's centre.
inline ui::Point rowCentre(const ui::TableView& table, int row) {
    ui::Rect r = table.rectForRow(ui::IndexPath{0, row});
    return table.convertToScreen(ui::Point{r.midX(), r.midY()});
}

// A finger swiping a row from right to left: its delete button comes up.
inline void swipeRowLeft(host::HeadlessHost& host, ui::TableView& table, int row) {
    ui::Rect r = table.rectForRow(ui::IndexPath{0, row});
    ui::Point from = table.convertToScreen(ui::Point{r.midX() + 100, r.midY()});
    ui::Point to = table.convertToScreen(ui::Point{r.midX() - 60, r.midY()});
    host.drag(from, to, 0.25, 8, false);
}

// The web addresses the application opens go into opened instead.
inline void recordOpenedURLs(std::vector<std::string>& opened) {
    ui::Application::shared().setURLOpener([&opened](const std::string& u) {
        opened.push_back(u);
        return true;
    });
}

// What a test adds to a launch.
struct LaunchOptions {
    std::function<void(AppCore&)> beforeLaunch;   // on the new core, before the delegate exists
    std::function<void(int)> onExit;              // the delegate's exit handler
    std::vector<std::string>* opened = nullptr;   // web addresses the application opens
};

// Makes the core and the application delegate, wires them as the program
// does and launches the application.
inline std::shared_ptr<KalvetrinAppDelegate> launchApplication(const LaunchOptions& options = {}) {
    auto core = std::make_shared<AppCore>();
    AppCore::setInstance(core);
    if (options.beforeLaunch) options.beforeLaunch(*core);
    auto delegate = std::make_shared<KalvetrinAppDelegate>();
    if (options.onExit) delegate->setExitHandler(options.onExit);
    wireApplication(delegate);
    if (options.opened) recordOpenedURLs(*options.opened);
    ui::Application::shared().setDelegate(delegate);
    ui::Application::shared().launch();
    return delegate;
}

// Undoes what a launch registered: the application, the hooks and the core.
inline void resetLaunchedApplication() {
    ui::Application::shared().reset();
    hooks::setListeningScreen(nullptr);
    hooks::setAlertPresenter(nullptr);
    hooks::setAppShell(nullptr);
    hooks::setRecorderProgress(nullptr);
    AppCore::setInstance(nullptr);
}

}  // namespace kvn::test
