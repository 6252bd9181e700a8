#pragma once
// The list screens as a user meets them: the headless host, a real core
// against the loopback catalogue fixture (Cyrillic names, real PNG logos
// served by the fixture), and the first three tabs in a tab bar.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/AppCore.h"
#include "core/Category.h"
#include "core/Station.h"
#include "core/UiHooks.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Context.h"
#include "platform/host/HeadlessHost.h"
#include "platform/net/Http.h"
#include "platform/net/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "support/FixtureServer.h"
#include "support/TempDir.h"
#include "tests/ui/support/AppHarness.h"
#include "ui/lists/DiscoverTableViewController.h"
#include "ui/lists/FavoritesTableViewController.h"
#include "ui/listen/ListenRadioViewController.h"
#include "skins/SkinImage.h"
#include "ui/lists/Top10TableViewController.h"

namespace kvn::test {

// A round logo badge in a colour of its own, as PNG bytes in hex.
inline std::string logoHex(int index) {
    auto img = Image::create(80, 80);
    {
        gfx::Context ctx(img);
        double h = std::fmod(index * 0.137, 1.0) * 6;
        int i = int(h);
        double f = h - i;
        double v = 0.9, p = 0.3, q = 0.9 - 0.6 * f, t = 0.3 + 0.6 * f;
        double r[] = {v, q, p, p, t, v}, g[] = {t, v, v, q, p, p}, b[] = {p, p, t, v, v, q};
        ui::Color c{r[i % 6], g[i % 6], b[i % 6], 1};
        auto disc = [&](const ui::Rect& r, const ui::Color& col) {
            ctx.beginPath();
            ctx.addEllipse(r);
            ctx.setColor(col);
            ctx.fill();
        };
        disc(ui::Rect(2, 2, 76, 76), ui::Color::whiteColor());
        disc(ui::Rect(6, 6, 68, 68), c);
        disc(ui::Rect(32, 32, 16, 16), ui::Color::whiteColor());
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : img->pngData()) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

class ListsFixture : public ::testing::Test {
protected:
    TempDir dir{TempDir::HomeAndBundle};
    std::unique_ptr<host::HeadlessHost> host;
    std::unique_ptr<FixtureServer> server;
    std::shared_ptr<AppCore> core;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TabBarController> tabs;
    std::shared_ptr<DiscoverTableViewController> discover;
    std::shared_ptr<Top10TableViewController> top;
    std::shared_ptr<FavoritesTableViewController> favorites;
    ConnectionStatus status = ConnectionStatusWiFi;

    void SetUp() override {
        host = std::make_unique<host::HeadlessHost>();
        linkShippedResources(dir);
        followConnection(status);
        ListenRadioViewController::resetInstance();
    }

    void TearDown() override {
        tabs.reset();
        discover.reset();
        top.reset();
        favorites.reset();
        window.reset();
        host->advance(1);
        ui::AlertView::resetAll();
        ui::Application::shared().reset();
        AppCore::setInstance(nullptr);
        core.reset();
        reachability::setReader(nullptr);
        ListenRadioViewController::resetInstance();
    }

    // A catalogue station dictionary with a logo the fixture serves.
    std::string station(int id, const std::string& name, int count, int status = 0) {
        return R"({"id_channel":)" + std::to_string(id) + R"(,"name":")" + name + R"(","count":)" +
               std::to_string(count) + R"(,"status":)" + std::to_string(status) + R"(,"logo_url":")" +
               server->url("/logo/" + std::to_string(id) + ".png") +
               R"(","urls":[{"bitrate":"128","url":"http://127.0.0.1:9/s.mp3"},{"bitrate":"64","url":"http://127.0.0.1:9/s64.mp3"}]})";
    }

    std::string logoRoutes(int firstId, int lastId) {
        std::string out;
        for (int id = firstId; id <= lastId; ++id) {
            if (!out.empty()) out += ",";
            out += R"("/logo/)" + std::to_string(id) + R"(.png":{"body_hex":")" + logoHex(id) +
                   R"(","content_type":"image/png"})";
        }
        return out;
    }

    static std::string categoriesJson() {
        return R"({"features-list":{"skins":true,"webManagement":true,"WMAsupport":true,"backgroundMode":true,)"
               R"("recording":true,"customStations":true},"update":null,)"
               R"("cats":[{"name":"Поп-музыка","id_category":1},{"name":"Рок","id_category":2},)"
               R"({"name":"Джаз и блюз","id_category":3},{"name":"Новости и разговоры","id_category":4}]})";
    }

    void startServer() {
        server = startCatalogue(dir);
        ASSERT_TRUE(server->ok());
        useCatalogue(dir, server->url("/"));
    }

    void setScript(const std::string& scriptJson) { ASSERT_TRUE(postScript(*server, scriptJson)); }

    void resetRequests() { resetRecordedRequests(*server); }

    // The queries of the catalogue requests with that command, in order.
    std::vector<Value> queries(const std::string& cmd) { return commandQueries(*server, cmd); }

    size_t logoRequests() {
        size_t n = 0;
        for (const Value& e : recordedRequests(*server))
            if (const Value* p = e.find("path"); p && p->isString() && p->stringValue()->rfind("/logo/", 0) == 0) ++n;
        return n;
    }

    // The core with its managers and the categories loaded (on this thread).
    void makeCore(const std::function<void(AppCore&)>& before = {}) {
        core = std::make_shared<AppCore>();
        AppCore::setInstance(core);
        if (before) before(*core);
        core->loadAdditionalManagers();
        core->loadCategories(nullptr);
        host->advance(0.1);
    }

    void buildTabs() {
        window = std::make_shared<ui::Window>();
        window->setContents(skinImage("mainbck.png"));
        discover = std::make_shared<DiscoverTableViewController>();
        top = std::make_shared<Top10TableViewController>();
        favorites = std::make_shared<FavoritesTableViewController>();
        tabs = std::make_shared<ui::TabBarController>();
        std::vector<ui::ViewControllerRef> navs;
        for (ui::ViewControllerRef root : std::vector<ui::ViewControllerRef>{discover, top, favorites}) {
            auto nav = std::make_shared<ui::NavigationController>(root);
            nav->navigationBar()->setBarStyle(ui::BarStyle::Black);
            navs.push_back(nav);
        }
        tabs->setViewControllers(navs);
        // As the application does when it builds its tabs.
        setListenScreenLink(ListenRadioViewController::instance());
        ui::setRootViewController(*window, tabs);
        tabs->view()->setFrame(ui::Rect(0, 20, 320, 460));
        window->makeKeyAndVisible();
        settle();
    }

    ui::NavigationController* nav(int tab) {
        return static_cast<ui::NavigationController*>(tabs->viewControllers().at(size_t(tab)).get());
    }

    // Lays the screen out (as a frame would) and lets the clock run.
    void settle(double seconds = 1.0) {
        host->render();
        host->advance(seconds);
    }

    bool waitFor(const std::function<bool()>& pred, double realSeconds = 15) {
        return waitUntil(*host, pred, realSeconds);
    }

    // The screen point of a row's centre.
    ui::Point rowPoint(ui::TableView* table, int row) { return rowCentre(*table, row); }

    void tapRow(ui::TableView* table, int row) {
        table->scrollToRow(ui::IndexPath{0, row}, ui::TableScrollPosition::None, false);
        host->tap(rowPoint(table, row));
        settle(0.6);
    }

    void selectTab(int i) {
        tabs->setSelectedIndex(i);
        settle(0.6);
    }

    // The right button of a tab's navigation bar (Edit, Done), tapped.
    void tapRightBarButton(int tab) {
        auto* bar = nav(tab)->navigationBar();
        bar->layoutIfNeeded();
        auto* b = bar->rightButton();
        ASSERT_TRUE(b) << "no right button on tab " << tab;
        host->tap(screenCentre(*b));
        settle(0.5);
    }

    // Deletes a row the way the edit mode offers it: its minus, then "Delete".
    void deleteInEditMode(ui::TableView* table, int row) {
        auto cell = table->cellForRow(ui::IndexPath{0, row});
        ASSERT_TRUE(cell) << row;
        auto* minus = rowButton(*cell, false);
        ASSERT_TRUE(minus) << row;
        host->tap(screenCentre(*minus));
        settle(0.4);
        tapDeleteConfirmation(table, row);
    }

    // Deletes a row by a swipe to the left and its "Delete".
    void deleteBySwipe(ui::TableView* table, int row) {
        swipeRowLeft(*host, *table, row);
        settle(0.4);
        tapDeleteConfirmation(table, row);
    }

    // The row's "Delete", once the minus or a swipe has brought it out.
    void tapDeleteConfirmation(ui::TableView* table, int row) {
        auto cell = table->cellForRow(ui::IndexPath{0, row});
        ASSERT_TRUE(cell) << row;
        auto* confirm = rowButton(*cell, true);
        ASSERT_TRUE(confirm) << row;
        host->tap(screenCentre(*confirm));
        settle(0.5);
    }

    // Taps a text field, clears it and types the text, then Return.
    void fillField(ui::TextField* field, const std::string& text) {
        ASSERT_TRUE(field);
        host->tap(screenCentre(*field));
        ASSERT_TRUE(field->isFirstResponder());
        host->pressKey(ui::Key::End);
        for (size_t n = ui::utf16::length(field->text()); n > 0; --n) host->pressKey(ui::Key::Backspace);
        if (!text.empty()) host->type(text);
        host->pressKey(ui::Key::Return);
        settle(0.3);
    }

    CustomCell* rowCell(ui::TableView* table, int row) {
        return dynamic_cast<CustomCell*>(table->cellForRow(ui::IndexPath{0, row}).get());
    }

    // Whether every visible row's logo has arrived or failed, so a picture of
    // the list is the same on every run.
    bool visibleLogosSettled(ui::TableView* table) {
        for (const auto& ip : table->indexPathsForVisibleRows())
            if (CustomCell* cell = rowCell(table, ip.row); cell && cell->object() && cell->object()->downloadInProgress())
                return false;
        return true;
    }

    void shot(const std::string& name) {
        std::filesystem::create_directories("screenshots");
        host->render();
        EXPECT_TRUE(host->screenshot("screenshots/" + name + ".png"));
    }
};

}  // namespace kvn::test
