// The web-management screen's address: looked up off the main loop, shown
// when the look-up answers, the default route's address after two seconds
// without an answer or when the name does not resolve; one look-up at a
// time, whose answer never reaches a screen that has gone. The resolver is
// a fake that answers when the test says so; time is the main loop's
// virtual clock.
#include <arpa/inet.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Strings.h"
#include "support/MainLoop.h"
#include "web/MongooseDaemon.h"
#include "web/WebManagementController.h"

using namespace kvn;
using namespace kvn::test;

namespace {

// A resolver held until the test lets it answer. Shared with the look-up's
// thread, which may outlive a failed test.
struct HeldResolver {
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;                       // guarded by mutex
    bool released = false;               // guarded by mutex
    std::optional<std::string> answer;   // guarded by mutex

    void answerWith(std::optional<std::string> a) {
        std::lock_guard<std::mutex> l(mutex);
        answer = std::move(a);
        released = true;
        cv.notify_all();
    }
    int callCount() {
        std::lock_guard<std::mutex> l(mutex);
        return calls;
    }
};

// Puts the held resolver in place for one test and lets it go afterwards.
class HeldLookup {
public:
    HeldLookup() {
        MongooseDaemon::setHostResolver([r = resolver] {
            std::unique_lock<std::mutex> l(r->mutex);
            ++r->calls;
            r->cv.wait(l, [&] { return r->released; });
            return r->answer;
        });
    }
    ~HeldLookup() {
        resolver->answerWith(std::nullopt);
        MongooseDaemon::setHostResolver(nullptr);
    }
    std::shared_ptr<HeldResolver> resolver = std::make_shared<HeldResolver>();
};

std::string shown(const std::string& address) {
    std::string text = strings::localized("webManageText");
    text.replace(text.find("%@"), 2, address);
    return text;
}

std::string fallback() { return MongooseDaemon::defaultRouteAddress().value_or("localhost"); }

std::shared_ptr<WebManagementController> loadedScreen() {
    auto screen = std::make_shared<WebManagementController>();
    screen->view();
    return screen;
}

}  // namespace

TEST(WebAddress, ShowsNoAddressUntilTheLookUpAnswersThenItsAddress) {
    ManualMainClock clock;
    HeldLookup lookup;
    auto screen = loadedScreen();
    RunLoop::main().runPending();
    EXPECT_EQ(screen->bodyText(), shown("\u2026"));

    clock.advance(WebManagementController::kAddressWaitSeconds * 0.9);
    EXPECT_EQ(screen->bodyText(), shown("\u2026"));
    lookup.resolver->answerWith("192.0.2.44");
    EXPECT_TRUE(runMainUntil([&] { return screen->bodyText() == shown("192.0.2.44"); })) << screen->bodyText();
    // The wait is over: its end changes nothing.
    clock.advance(WebManagementController::kAddressWaitSeconds);
    EXPECT_EQ(screen->bodyText(), shown("192.0.2.44"));
    EXPECT_EQ(lookup.resolver->callCount(), 1);
}

TEST(WebAddress, AfterTwoSecondsShowsTheDefaultRoutesAddressUntilTheAnswerComes) {
    ManualMainClock clock;
    HeldLookup lookup;
    auto screen = loadedScreen();
    clock.advance(WebManagementController::kAddressWaitSeconds);
    EXPECT_EQ(screen->bodyText(), shown(fallback()));

    lookup.resolver->answerWith("192.0.2.45");
    EXPECT_TRUE(runMainUntil([&] { return screen->bodyText() == shown("192.0.2.45"); })) << screen->bodyText();
}

TEST(WebAddress, ANameThatDoesNotResolveShowsTheDefaultRoutesAddressAtOnce) {
    ManualMainClock clock;
    HeldLookup lookup;
    auto screen = loadedScreen();
    lookup.resolver->answerWith(std::nullopt);
    EXPECT_TRUE(runMainUntil([&] { return screen->bodyText() == shown(fallback()); })) << screen->bodyText();
}

TEST(WebAddress, TheDefaultRoutesAddressIsAnIPv4AddressOfThisMachine) {
    auto address = MongooseDaemon::defaultRouteAddress();
    if (!address) GTEST_SKIP() << "no default route";
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, address->c_str(), &a), 1) << *address;
    EXPECT_NE(address->rfind("127.", 0), 0u) << *address;
}

TEST(WebAddress, OneLookUpAtATimeAndAScreenThatHasGoneIsLeftAlone) {
    ManualMainClock clock;
    HeldLookup lookup;
    auto first = loadedScreen();
    ASSERT_TRUE(runMainUntil([&] { return lookup.resolver->callCount() == 1; }));
    // A screen loaded while the look-up runs waits for the same answer.
    auto second = loadedScreen();
    std::weak_ptr<WebManagementController> gone = first;
    first.reset();
    EXPECT_TRUE(gone.expired());
    // The first screen's wait ends with it; the second's still runs.
    clock.advance(WebManagementController::kAddressWaitSeconds * 0.5);
    EXPECT_EQ(second->bodyText(), shown("\u2026"));

    lookup.resolver->answerWith("192.0.2.46");
    EXPECT_TRUE(runMainUntil([&] { return second->bodyText() == shown("192.0.2.46"); })) << second->bodyText();
    EXPECT_EQ(lookup.resolver->callCount(), 1);

    // The look-up is over: the next load asks again.
    auto third = loadedScreen();
    EXPECT_EQ(third->bodyText(), shown("\u2026"));
    EXPECT_TRUE(runMainUntil([&] { return lookup.resolver->callCount() == 2; }));
    EXPECT_TRUE(runMainUntil([&] { return third->bodyText() == shown("192.0.2.46"); })) << third->bodyText();
}
