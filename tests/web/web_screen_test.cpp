// The web-management screen: the server runs exactly while the screen is
// shown, the screen shows the address, and says so when the port is taken.
// Also saves a picture of the screen (build folder, web_screenshots/).
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foundation/Strings.h"
#include "platform/host/HeadlessHost.h"
#include "platform/ui/Bars.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "support/WebFixture.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"
#include "web/WebManagementController.h"

using namespace kvn;
using namespace kvn::test;

namespace {

struct Screen {
    host::HeadlessHost host;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<WebManagementController> screen;
    std::shared_ptr<SkinManager> skins;

    Screen(WebFixture& f, const std::string& ports) {
        skins = std::make_shared<SkinManager>(f.documents(), realBundleDir() + "/Skins");
        setSkinManagerInUse(skins);
        window->setContents(skins->getSkinComponentWithFileName("mainbck.png"));
        window->makeKeyAndVisible();
        auto settings = std::make_shared<ui::ViewController>();
        settings->setTitle("Настройки");
        nav = std::make_shared<ui::NavigationController>(settings);
        nav->navigationBar()->setBarStyle(ui::BarStyle::Black);
        nav->view()->setFrame(ui::Rect(0, 20, 320, 460));
        ui::setRootViewController(*window, nav);
        screen = std::make_shared<WebManagementController>(f.daemon, ports, "192.0.2.7");
    }
    void show() {
        nav->pushViewController(screen, false);
        host.runPending();
    }
    void leave() {
        nav->popViewController(false);
        host.runPending();
    }
};

}  // namespace

TEST(WebScreen, RunsTheServerExactlyWhileShownAndShowsTheAddress) {
    WebFixture f;
    f.startServer();
    f.daemon->stopMongooseDaemon();
    Screen s(f, "127.0.0.1:0");
    EXPECT_EQ(s.screen->title(), strings::localized("settingsWebManagement"));
    EXPECT_TRUE(s.screen->hidesBottomBarWhenPushed());

    s.show();
    ASSERT_TRUE(f.daemon->isRunning());
    EXPECT_NE(s.screen->bodyText().find("http://192.0.2.7:8080/"), std::string::npos) << s.screen->bodyText();
    EXPECT_EQ(s.screen->headerText(), strings::localized("webManageHeader"));
    int port = f.daemon->port();
    auto page = whileMainRuns([&] { return rawHttp(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    EXPECT_EQ(page.status, 200);

    ImageRef img = s.host.render();
    ASSERT_TRUE(img);
    auto dir = std::filesystem::current_path() / "web_screenshots";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(img->writePng((dir / "web_management.png").string()));

    s.leave();
    EXPECT_FALSE(f.daemon->isRunning());
    EXPECT_FALSE(rawHttp(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").ok);
}

TEST(WebScreen, SaysWhenTheServerCouldNotStart) {
    OccupiedPort busy;
    ASSERT_NE(busy.port(), 0);

    WebFixture f;
    f.startServer();
    f.daemon->stopMongooseDaemon();
    Screen s(f, "127.0.0.1:" + std::to_string(busy.port()));
    testing::internal::CaptureStderr();
    s.show();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(f.daemon->isRunning());
    EXPECT_EQ(s.screen->bodyText(), strings::localized("webManageStartFailed"));
    s.leave();
}
