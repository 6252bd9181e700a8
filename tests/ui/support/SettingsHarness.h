#pragma once
// The settings tab as the user meets it, on the headless host: a real core in
// a temp home (its user stations, settings and skins), the shipped skins and
// strings, a tab bar with the settings navigation, a chosen connection type,
// and the opened web addresses recorded. The catalogue fixture gives the
// server's feature flags through a real categories load.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/AppCore.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/host/HeadlessHost.h"
#include "platform/net/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "skins/SkinImage.h"
#include "support/FixtureServer.h"
#include "support/TempDir.h"
#include "tests/ui/support/AppHarness.h"

namespace kvn::test {

inline std::string featuresScript(bool skins, bool webManagement) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::string cats = std::string(R"({"features-list":{"skins":)") + b(skins) + R"(,"webManagement":)" +
                       b(webManagement) +
                       R"(,"WMAsupport":true,"backgroundMode":true,"recording":true,"customStations":true},)"
                       R"("update":null,"cats":[{"name":"Pop","id_category":1}]})";
    return R"({"cmd":{"4":{"json":)" + cats + R"(}}})";
}

class SettingsApp {
public:
    static constexpr const char* kSalt = "Qw3rTy7uIo9pAs";

    // Before the core is made: optional extra settings written into the
    // settings file (e.g. the stored counters) and skins into Documents.
    // shippedSkins: every skin of the resources; otherwise the default skin only.
    explicit SettingsApp(bool shippedSkins = true) {
        ui::Application::shared().reset();
        std::error_code ec;
        linkShippedResources(dir, {.skins = shippedSkins, .web = true});
        if (!shippedSkins) {
            std::filesystem::create_directories(dir.bundle() + "/Skins", ec);
            std::filesystem::create_directory_symlink(realBundleDir() + "/Skins/Default.kvns",
                                                      dir.bundle() + "/Skins/Default.kvns", ec);
        }
        std::filesystem::create_directories(dir.home() + "/Documents/.data", ec);
        writeInfo("http://127.0.0.1:9/");
        followConnection(status);
        recordOpenedURLs(opened);
    }

    ~SettingsApp() {
        ui::AlertView::resetAll();
        tabs.reset();
        nav.reset();
        window.reset();
        ui::Application::shared().reset();
        AppCore::setInstance(nullptr);
        reachability::setReader(nullptr);
    }

    void writeInfo(const std::string& url) { useCatalogue(dir, url, kSalt); }

    // The settings file as the core reads it at start.
    void writeSettings(const Dict& settings) {
        plist::writeFile(dir.home() + "/Documents/.data/sets.plist", Value(settings));
    }

    // A further skin in the Documents folder (before makeCore): a copy of the
    // shipped second skin, with or without its thumbnail.
    void addSkin(const std::string& folderName, bool withThumb = true) {
        namespace fs = std::filesystem;
        std::string to = dir.home() + "/Documents/" + folderName;
        fs::copy(realBundleDir() + "/Skins/Amber.kvns", to, fs::copy_options::recursive);
        if (!withThumb) fs::remove(to + "/skin.png");
    }

    // Makes the core (reading the settings and skins) and its managers.
    void makeCore() {
        core = std::make_shared<AppCore>();
        AppCore::setInstance(core);
        core->loadAdditionalManagers();
        core->updateConnectionStatus();
    }

    // A categories load from the fixture with these feature flags.
    void loadFeatures(bool skins, bool webManagement) {
        server = startCatalogue(dir, featuresScript(skins, webManagement), kSalt);
        ASSERT_TRUE(server->ok());
        writeInfo(server->url("/"));
        core->loadCategories(nullptr);
        host.runPending();
    }

    // The tab bar with the settings root in its fourth tab, shown.
    void show(const ui::ViewControllerRef& root) {
        window = std::make_shared<ui::Window>();
        window->setContents(skinImage("mainbck.png"));
        nav = std::make_shared<ui::NavigationController>(root);
        nav->navigationBar()->setBarStyle(ui::BarStyle::Black);
        std::vector<ui::ViewControllerRef> list;
        const char* others[][2] = {{"discoverTableHeader", "radio.png"}, {"top10TableHeader", "top.png"},
                                   {"favoritesTableHeader", "fav.png"}};
        for (auto& o : others) {
            auto vc = std::make_shared<ui::ViewController>();
            vc->setTitle(strings::localized(o[0]));
            vc->tabBarItem().setImage(skinImage(o[1]));
            list.push_back(std::make_shared<ui::NavigationController>(vc));
        }
        list.push_back(nav);
        tabs = std::make_shared<ui::TabBarController>();
        tabs->setViewControllers(list);
        tabs->setSelectedIndex(3);
        ui::setRootViewController(*window, tabs);
        tabs->view()->setFrame(ui::Rect(0, 20, 320, 460));
        window->makeKeyAndVisible();
        settle(0.1);
    }

    // A screen pushed over the settings tab's root, as the menu opens it.
    void showPushed(const ui::ViewControllerRef& screen) {
        auto root = std::make_shared<ui::ViewController>();
        root->setTitle(strings::localized("settingsTableHeader"));
        root->tabBarItem().setImage(skinImage("ico_settings.png"));
        show(root);
        nav->pushViewController(screen, false);
        settle();
    }

    // Lets pushes, pops and fades end.
    void settle(double seconds = 1.0) {
        host.advance(seconds);
        host.render();  // lays the screen out as the user would see it
    }

    bool shot(const std::string& name) {
        auto folder = std::filesystem::current_path() / "screenshots";
        std::filesystem::create_directories(folder);
        return host.screenshot((folder / (name + ".png")).string());
    }

    std::shared_ptr<ui::AlertView> topAlert() const { return ui::AlertView::topAlert(); }

    host::HeadlessHost host;
    TempDir dir{TempDir::HomeAndBundle};
    ConnectionStatus status = ConnectionStatusWiFi;
    std::unique_ptr<FixtureServer> server;
    std::shared_ptr<AppCore> core;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<ui::TabBarController> tabs;
    std::vector<std::string> opened;
};

}  // namespace kvn::test
