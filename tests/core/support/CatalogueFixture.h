#pragma once
// Shared pieces of the core tests: the loopback catalogue server
// (tests/fixtures/catalogue_server.py), a temp home and bundle with a fresh
// AppCore installed as the instance, and recording fakes of the UI hooks
// (the screen fakes shared with the engine tests are in support/HookFakes.h).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/FixtureServer.h"
#include "support/HookFakes.h"
#include "support/TempDir.h"
#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "platform/foundation/Value.h"

namespace kvn::test {

// The signing salt the tests' Info.plist and the fixture share (14 characters).
inline constexpr const char* kTestSalt = "Qw3rTy7uIo9pAs";

class CatalogueServer {
public:
    // script: the fixture's script object (see the top of catalogue_server.py).
    explicit CatalogueServer(const Value& script = Value(Dict{}), const std::string& salt = kTestSalt);
    bool ok() const { return server_.ok(); }
    std::string url(const std::string& path = "/") const { return server_.url(path); }
    void setScript(const Value& script);
    // Every request recorded so far (objects as the fixture documents them).
    Array requests();
    // The recorded catalogue requests with this "cmd".
    Array requestsWithCmd(const std::string& cmd);
    void reset();

private:
    FixtureServer server_;
};

class FakeShell : public AppShellHooks {
public:
    std::atomic<int> loadCompletedCalls{0};
    std::atomic<bool> touchesEnabled{true};
    std::atomic<int> touchLocks{0};
    std::atomic<bool> indicatorVisible{false};
    void loadCompleted() override { ++loadCompletedCalls; }
    void setWindowBackground(std::shared_ptr<Image>) override {}
    void setNetworkActivityIndicatorVisible(bool v) override { indicatorVisible = v; }
    void setKeyWindowTouchesEnabled(bool enabled) override {
        if (!enabled) ++touchLocks;
        touchesEnabled = enabled;
    }
};

// A temp home and bundle (Info.plist pointing at serverURL with kTestSalt,
// the core's string tables), the calling thread as the main loop, Wi-Fi
// reachability, fake hooks registered. makeCore() builds and installs a core.
class CoreEnv {
public:
    explicit CoreEnv(const std::string& serverURL = "http://127.0.0.1:9/");
    ~CoreEnv();

    // Builds a fresh AppCore over the temp home and installs it.
    std::shared_ptr<AppCore> makeCore();
    void setConnection(ConnectionStatus status);
    // How many reachability readings were taken so far.
    int readings() const { return *readings_; }
    // Points the bundle's Info.plist at another server address.
    void setServerURL(const std::string& url);

    TempDir dir{TempDir::HomeAndBundle};
    std::shared_ptr<AppCore> core;
    // Nothing playing and no station shown, as after a fresh start.
    std::shared_ptr<FakeListeningScreen> screen = std::make_shared<FakeListeningScreen>(false, nullptr);
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::string documents() const;

private:
    std::shared_ptr<std::atomic<int>> status_ = std::make_shared<std::atomic<int>>(ConnectionStatusWiFi);
    std::shared_ptr<std::atomic<int>> readings_ = std::make_shared<std::atomic<int>>(0);
};

// A catalogue station dictionary with one variant.
Value stationDict(int id, const std::string& name, int count = 0, const std::string& url = "http://s.example/stream.mp3");

}  // namespace kvn::test
