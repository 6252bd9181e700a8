// The user-station form on the headless host with a real core: the entry
// checks, the bitrate fields' length rule, adding, editing and deleting
// through to "userstations.plist" and the web page, and a station deleted
// while its form is open.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/MainLoop.h"
#include "support/SettingsHarness.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Notifications.h"
#include "platform/net/Http.h"
#include "ui/lists/AddCustomStationController.h"
#include "web/MongooseDaemon.h"

using namespace kvn;
using test::SettingsApp;

namespace {

std::string L(const char* key) { return strings::localized(key); }

// The tables below fill this by position, so the order of the members matters. An empty string
// means the field is left empty.
struct Entries {
    std::string name, url1, bitrate1, url2, bitrate2;
};

// The records of "userstations.plist" as read back from disk.
Dict storedStations(const SettingsApp& app) {
    // Reads the file afresh on each call, so it shows what a save really wrote. A missing file, a
    // root that is not a dictionary and a missing stations key all give an empty Dict, which
    // therefore cannot tell "no file" from "no stations".
    auto root = plist::readFile(app.dir.home() + "/Documents/" + UserStationsManager::kFileName);
    if (!root || !root->isDict()) return {};
    const Value* st = root->find(UserStationsManager::kStationsKey);
    return st && st->isDict() ? st->asDict() : Dict{};
}

// Returns (bitrate, url) pairs in the order of the file, with the bitrate as text. A record
// without a "urls" array gives an empty list; each entry that is there must hold both keys.
std::vector<std::pair<std::string, std::string>> variantsOf(const Value& record) {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Value* urls = record.find("urls"); urls && urls->isArray())
        for (const Value& u : urls->asArray()) out.emplace_back(u.find("bitrate")->asString(), u.find("url")->asString());
    return out;
}

// Works the form through the host's taps and keys, on top of a plain list screen that is there to
// return to when a save closes the form. Call open() first: the other methods use the form it
// stored, and a later open() makes them use the newer one.
class FormScreen {
public:
    explicit FormScreen(SettingsApp& app) : app_(app) {
        list_ = std::make_shared<ui::ViewController>();
        list_->setTitle(L("customCategoryName"));
        app_.show(list_);
    }

    // Without an id the form adds a station; with one it edits that station.
    std::shared_ptr<AddCustomStationController> open(std::optional<std::string> id = std::nullopt) {
        form = std::make_shared<AddCustomStationController>(id);
        app_.nav->pushViewController(form, false);
        app_.settle();
        return form;
    }

    ui::TextField* field(const std::string& key) { return form->field(key); }

    // Taps the field, deletes what it holds and types the text in one go.
    void fill(const std::string& key, const std::string& text) {
        // A failed ASSERT leaves only this helper, and the calling test runs on, so the key is
        // printed to show which field was at fault.
        ui::TextField* f = field(key);
        ASSERT_TRUE(f) << key;
        ui::Rect r = f->screenRect();
        app_.host.tap(ui::Point{r.midX(), r.midY()});
        ASSERT_TRUE(f->isFirstResponder()) << key;
        // The tap may put the cursor anywhere in the text, and Backspace deletes only what stands
        // before it, so the cursor goes to the end first.
        app_.host.pressKey(ui::Key::End);
        // The length is taken once, before the first deletion: a field holding "128" gets three
        // presses.
        for (size_t n = ui::utf16::length(f->text()); n > 0; --n) app_.host.pressKey(ui::Key::Backspace);
        // The text arrives as one edit of an empty field, so "1000" gets into a bitrate field this
        // way, though typing it digit by digit would stop at three.
        if (!text.empty()) app_.host.type(text);
        app_.host.pressKey(ui::Key::Return);
    }

    // Empty entries are filled too, which clears whatever the field held.
    void fillAll(const Entries& e) {
        fill("name", e.name);
        fill("url1", e.url1);
        fill("bitrate1", e.bitrate1);
        fill("url2", e.url2);
        fill("bitrate2", e.bitrate2);
    }

    // Presses the bar button directly, then settles so that the alert or the return to the list
    // has happened before the caller looks.
    void save() {
        form->navigationItem()->rightBarButtonItem()->press();
        app_.settle();
    }

    // The form member keeps a popped form alive, so the test is whether it is on top of the stack,
    // not whether it exists.
    bool formShown() const { return app_.nav->topViewController() == form; }

    std::shared_ptr<AddCustomStationController> form;

private:
    // Held by reference: the app must be declared before the FormScreen and outlive it.
    SettingsApp& app_;
    ui::ViewControllerRef list_;
};

// The web site on the core's managers, on a free loopback port.
class Site {
public:
    Site() {
        // Port 0 lets the system pick a free port; page() asks the daemon which one it got.
        daemon_ = std::make_shared<MongooseDaemon>("Kalvetrin", paths::bundle() + "/web", web::makeAppPageData());
        daemon_->startMongooseDaemon("127.0.0.1:0");
    }
    // The tests declare Site after SettingsApp, so the server stops before the core whose data it
    // shows is destroyed.
    ~Site() { daemon_->stopMongooseDaemon(); }
    bool running() const { return daemon_->isRunning(); }

    // The stations page (a GET, or a POST of a form body) while the test
    // thread runs the main loop, which the page's work needs.
    std::string page(const std::string& postBody = "") {
        http::Request r;
        r.url = "http://127.0.0.1:" + std::to_string(daemon_->port()) + "/";
        if (!postBody.empty()) {
            r.method = "POST";
            r.body = postBody;
            r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
        }
        // Only the flag needs to be atomic: the response is written before it is set and read here
        // after join().
        std::atomic<bool> done{false};
        http::Response resp;
        std::thread client([&] {
            resp = http::perform(r);
            done = true;
            // The empty task gives the main loop something to run once the flag is set, so a loop
            // waiting for work comes round to check it.
            RunLoop::main().post([] {});
        });
        test::runMainUntil([&] { return done.load(); }, 30);
        // Joined even when the 30-second wait ran out, because the thread uses r, resp and done by
        // reference and they must not go away under it.
        client.join();
        EXPECT_EQ(200, resp.status);
        return resp.body;
    }

private:
    std::shared_ptr<MongooseDaemon> daemon_;
};

const char* kUrl1 = "http://radio.example/rock128.mp3";
const char* kUrl2 = "http://radio.example/rock64.mp3";

}  // namespace

TEST(SettingsForm, EntriesAreCheckedBeforeAnythingIsStored) {
    struct Case {
        const char* what;
        Entries entries;
        const char* errorKey;  // nullptr: saved without a message
        size_t variants;       // stored when saved
    } cases[] = {
        {"empty name", {"", kUrl1, "128", "", ""}, "alertCustomStationsEmptyName", 0},
        {"bitrate 1000", {"Rock", kUrl1, "1000", "", ""}, "alertCustomStationsBitrateOutArea", 0},
        {"no bitrate", {"Rock", kUrl1, "", "", ""}, "alertCustomStationsBitrateEmpty", 0},
        {"no first address", {"Rock", "", "128", "", ""}, "alertCustomStationsWrongFirstBitrate", 0},
        {"first address with a space", {"Rock", "http://radio.example/a b", "128", "", ""},
         "alertCustomStationsWrongFirstBitrate", 0},
        {"only a second address", {"Rock", kUrl1, "128", kUrl2, ""}, nullptr, 1},
        {"only a second bitrate", {"Rock", kUrl1, "128", "", "64"}, nullptr, 1},
        {"second bitrate 0", {"Rock", kUrl1, "128", kUrl2, "0"}, "alertCustomStationsBitrateNotDigit", 0},
        {"second address with a space", {"Rock", kUrl1, "128", "http://radio.example/x y", "64"}, nullptr, 1},
        {"both variants", {"Rock", kUrl1, "128", kUrl2, "64"}, nullptr, 2},
    };
    // The rows fix how the second pair is treated: without an address, without a bitrate or with a
    // space in its address it is dropped silently and the station is saved with one variant, while
    // a bitrate of 0 beside a good address refuses the whole entry. The first pair must be
    // complete and valid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own app and core, so a station saved by one row cannot be counted in
        // the next.
        SettingsApp app;
        app.makeCore();
        FormScreen screen(app);
        screen.open();
        screen.fillAll(c.entries);
        screen.save();
        auto alert = app.topAlert();
        Dict stored = storedStations(app);
        if (c.errorKey) {
            ASSERT_TRUE(alert);
            EXPECT_EQ(L("alertHeader"), alert->title());
            EXPECT_EQ(L(c.errorKey), alert->message());
            EXPECT_EQ("OK", alert->buttonTitle(0));
            EXPECT_TRUE(screen.formShown());
            EXPECT_TRUE(stored.empty());
            // A refused entry must be missing from the manager's memory as well as from the file.
            EXPECT_TRUE(app.core->usmanager()->stationsArray().empty());
            // The entries stay for the user to correct.
            EXPECT_EQ(c.entries.url1, screen.field("url1")->text());
        } else {
            EXPECT_FALSE(alert);
            EXPECT_FALSE(screen.formShown());
            ASSERT_EQ(1u, stored.size());
            // The id is made when the station is added and is not known here, so the only record
            // is taken whatever its key.
            const Value& record = stored.begin()->second;
            EXPECT_EQ("Rock", record.find("name")->asString());
            auto variants = variantsOf(record);
            ASSERT_EQ(c.variants, variants.size());
            EXPECT_EQ(std::make_pair(std::string("128"), std::string(kUrl1)), variants[0]);
            // The order counts: the first pair of the form is stored first.
            if (c.variants == 2) { EXPECT_EQ(std::make_pair(std::string("64"), std::string(kUrl2)), variants[1]); }
        }
    }
}

TEST(SettingsForm, BitrateFieldsTakeThreeDigitsWhenTyped) {
    SettingsApp app;
    app.makeCore();
    FormScreen screen(app);
    screen.open();
    for (const char* key : {"bitrate1", "bitrate2"}) {
        ui::TextField* f = screen.field(key);
        ASSERT_TRUE(f);
        EXPECT_EQ(AddCustomStationController::kBitrateFieldTag, f->tag());
        EXPECT_EQ(ui::KeyboardType::NumberPad, f->keyboardType());
        EXPECT_EQ("0", f->placeholder());
        ui::Rect r = f->screenRect();
        app.host.tap(ui::Point{r.midX(), r.midY()});
        // Typed one at a time, unlike in fill(): "1", "2" and "8" get in, then "4" and "5" are
        // refused and the field stays at "128".
        for (const char* digit : {"1", "2", "8", "4", "5"}) app.host.type(digit);
        EXPECT_EQ("128", f->text());
        app.host.pressKey(ui::Key::Backspace);
        EXPECT_EQ("12", f->text());
        // At two characters there is room for one more digit, so "12" becomes "120".
        app.host.type("0");
        EXPECT_EQ("120", f->text());
        // Deleting is always allowed, also past the second character.
        app.host.pressKey(ui::Key::Home);
        app.host.pressKey(ui::Key::Delete);
        EXPECT_EQ("20", f->text());
    }
    // Pasting into an empty field is one edit at its start: "1000" gets in
    // (and the save check refuses it).
    ui::TextField* f = screen.field("bitrate1");
    ui::Rect r = f->screenRect();
    app.host.tap(ui::Point{r.midX(), r.midY()});
    // The loop above left "20" in this field; two deletions from the end empty it for the paste.
    app.host.pressKey(ui::Key::End);
    app.host.pressKey(ui::Key::Backspace);
    app.host.pressKey(ui::Key::Backspace);
    ui::Application::shared().setPasteboardString("1000");
    app.host.pressKey(ui::Key::Paste);
    EXPECT_EQ("1000", f->text());
    // Other fields take any length.
    screen.fill("name", "A rather long station name of many words");
    EXPECT_EQ("A rather long station name of many words", screen.field("name")->text());
}

TEST(SettingsForm, AddEditAndDeleteReachTheFileAndTheWebPage) {
    SettingsApp app;
    app.makeCore();
    Site site;
    ASSERT_TRUE(site.running());
    FormScreen screen(app);

    // Add.
    auto form = screen.open();
    // Mode 0 is adding; the form opened with an id below reports 1, editing.
    EXPECT_EQ(0, form->mode());
    EXPECT_EQ(L("customStationAddModeLabel"), form->navigationItem()->title());
    EXPECT_EQ(L("addNewCustomStationSaveButton"), form->navigationItem()->rightBarButtonItem()->title);
    EXPECT_EQ(L("customStationNamePlaceholder"), screen.field("name")->placeholder());
    EXPECT_EQ("http://", screen.field("url1")->placeholder());
    // The name holds &, < and > so that the page check below also proves they are escaped in the
    // HTML.
    screen.fillAll({"Rock & Roll <FM>", kUrl1, "128", "", ""});
    screen.save();
    EXPECT_FALSE(screen.formShown());
    Dict stored = storedStations(app);
    ASSERT_EQ(1u, stored.size());
    std::string id = stored.begin()->first;
    // The record's key and its own id_channel must agree; this id is then used to edit and delete
    // the station.
    EXPECT_EQ(id, stored.begin()->second.find("id_channel")->asString());
    std::string page = site.page();
    EXPECT_NE(std::string::npos, page.find("Rock &amp; Roll &lt;FM&gt;")) << page;
    EXPECT_NE(std::string::npos, page.find(kUrl1));

    // Edit: the fields show the station; the empty second pair its placeholders.
    form = screen.open(id);
    EXPECT_EQ(1, form->mode());
    EXPECT_EQ(L("customStationEditModeLabel"), form->navigationItem()->title());
    EXPECT_EQ("Rock & Roll <FM>", screen.field("name")->text());
    EXPECT_EQ(kUrl1, screen.field("url1")->text());
    EXPECT_EQ("128", screen.field("bitrate1")->text());
    EXPECT_EQ("", screen.field("url2")->text());
    EXPECT_EQ("http://", screen.field("url2")->placeholder());
    screen.fill("name", "Rock FM");
    screen.fill("url2", kUrl2);
    screen.fill("bitrate2", "64");
    screen.save();
    EXPECT_FALSE(screen.formShown());
    stored = storedStations(app);
    // Still one record, and under the old id: the edit changed the station and did not add a
    // second one.
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ("Rock FM", stored.at(id).find("name")->asString());
    EXPECT_EQ(2u, variantsOf(stored.at(id)).size());
    page = site.page();
    EXPECT_NE(std::string::npos, page.find("Rock FM"));
    EXPECT_NE(std::string::npos, page.find(kUrl2));

    // Clearing the second address keeps both variants.
    form = screen.open(id);
    EXPECT_EQ(kUrl2, screen.field("url2")->text());
    EXPECT_EQ("64", screen.field("bitrate2")->text());
    screen.fill("url2", "");
    screen.save();
    EXPECT_FALSE(app.topAlert());
    // When adding, a second pair without an address is dropped, but here the stored address stays:
    // url2 was emptied with "64" left beside it, and the second variant still has kUrl2.
    auto variants = variantsOf(storedStations(app).at(id));
    ASSERT_EQ(2u, variants.size());
    EXPECT_EQ(kUrl2, variants[1].second);

    // Delete (as the list does).
    app.core->usmanager()->deleteStationWithID(id);
    EXPECT_TRUE(storedStations(app).empty());
    page = site.page();
    EXPECT_EQ(std::string::npos, page.find("Rock FM"));
}

TEST(SettingsForm, AnEditThatFailsItsCheckChangesNothing) {
    SettingsApp app;
    app.makeCore();
    // Added through the manager, without the form. The reference is kept so that the checks below
    // see any change to this very object in memory.
    StationRef station = app.core->usmanager()->addStationWithName(
        "Jazz", Array{Value(Dict{{"bitrate", "128"}, {"url", kUrl1}})});
    ASSERT_TRUE(station);
    std::string id = station->idText();
    // A snapshot of all the records as text, so a change to any key shows up, not only to the name
    // or the addresses.
    std::string fileBefore = plist::write(Value(storedStations(app)));
    int nameUpdates = 0;
    // Registered after the station was added, so only announcements caused by the form are
    // counted.
    ObserverToken watch(Station::kNameUpdatedNotification, nullptr, [&] { ++nameUpdates; });

    FormScreen screen(app);
    screen.open(id);
    struct Case {
        const char* field;
        const char* value;
        const char* errorKey;
    } cases[] = {
        {"bitrate1", "0", "alertCustomStationsBitrateNotDigit"},
        {"url1", "http://radio.example/a b", "alertCustomStationsWrongFirstBitrate"},
        {"bitrate2", "0", "alertCustomStationsBitrateNotDigit"},
    };
    // A valid new name and second address wait in the form through all the failed saves. If a save
    // stored some fields before checking the others, the name or the second variant would give it
    // away.
    screen.fill("name", "Smooth Jazz");
    screen.fill("url2", kUrl2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::string keep = screen.field(c.field)->text();
        screen.fill(c.field, c.value);
        screen.save();
        auto alert = app.topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(L(c.errorKey), alert->message());
        // The alert has to go before the next row, or topAlert() could return this one again.
        alert->pressButton(0);
        app.settle();
        EXPECT_TRUE(screen.formShown());
        // Neither the station in memory nor the file changed, and no name was announced.
        EXPECT_EQ("Jazz", station->name());
        ASSERT_EQ(1u, station->bitrates().size());
        EXPECT_EQ(kUrl1, station->bitrates()[0]->bitrateURL());
        EXPECT_EQ(fileBefore, plist::write(Value(storedStations(app))));
        EXPECT_EQ(0, nameUpdates);
        // Puts a good value back so that the next row fails for its own reason only. bitrate2 was
        // empty at first and gets "64" instead, which completes the second pair for the save after
        // the loop.
        screen.fill(c.field, c.field == std::string("bitrate2") ? "64" : keep);
    }
    // The form that was refused three times now saves everything at once: the new name, announced
    // exactly once, and both variants.
    screen.save();
    EXPECT_FALSE(app.topAlert());
    EXPECT_EQ("Smooth Jazz", station->name());
    EXPECT_EQ(1, nameUpdates);
    EXPECT_EQ(2u, variantsOf(storedStations(app).at(id)).size());
}

TEST(SettingsForm, EditingAStationDeletedFromTheWebPageLeavesWithoutSaving) {
    SettingsApp app;
    app.makeCore();
    Site site;
    StationRef station = app.core->usmanager()->addStationWithName(
        "Blues", Array{Value(Dict{{"bitrate", "96"}, {"url", kUrl1}})});
    ASSERT_TRUE(station);
    std::string id = station->idText();
    FormScreen screen(app);
    screen.open(id);
    // Typed but not saved, so this name must not turn up anywhere after the station is gone.
    screen.fill("name", "Delta Blues");
    ASSERT_TRUE(app.shot("settings_form_edit"));

    // The deletion arrives while the form is open, and the page sent back in answer already lacks
    // the station.
    std::string page = site.page("action=del&id=" + id);
    EXPECT_EQ(std::string::npos, page.find("Blues"));
    ASSERT_TRUE(storedStations(app).empty());

    screen.save();
    auto alert = app.topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(L("alertCustomStationsDeleted"), alert->message());
    // If the text were missing and L gave back its key, the line above would still pass; this one
    // makes sure there is a real message.
    EXPECT_NE(L("alertCustomStationsDeleted"), "alertCustomStationsDeleted");
    EXPECT_FALSE(screen.formShown());
    // Saving must not bring the station back, neither in the file nor in the manager.
    EXPECT_TRUE(storedStations(app).empty());
    EXPECT_TRUE(app.core->usmanager()->stationsArray().empty());
    // The test's own reference keeps the deleted station alive, which shows that the typed name
    // was not written to it either.
    EXPECT_EQ("Blues", station->name());
}

TEST(SettingsForm, LooksAndHelpLink) {
    SettingsApp app;
    app.makeCore();
    FormScreen screen(app);
    auto form = screen.open();
    ASSERT_TRUE(app.shot("settings_form_add"));
    // Captions and fields on one line; each field ends 25 points before the row's edge.
    for (const char* key : {"name", "url1", "bitrate1", "url2", "bitrate2"}) {
        ui::TextField* f = screen.field(key);
        ASSERT_TRUE(f) << key;
        ui::Rect r = f->screenRect();
        EXPECT_DOUBLE_EQ(305, r.maxX()) << key;
    }
    // The bitrate of 1000 is there to be refused, so that the picture shows the form with its
    // message.
    screen.fillAll({"Rock", kUrl1, "1000", "", ""});
    screen.save();
    ASSERT_TRUE(app.topAlert());
    ASSERT_TRUE(app.shot("settings_form_error"));
    // The alert is closed first so that the tap on the link reaches the form.
    app.topAlert()->pressButton(0);
    app.settle();

    // The help link under the note.
    ui::ViewRef footer = form->viewForFooter(form->tableView(), 2);
    ASSERT_TRUE(footer);
    // Takes the last subview of the footer for section 2 as the link, so a view added after it
    // would make this test tap the wrong place.
    ui::View* help = footer->subviews().back().get();
    ui::Rect r = help->screenRect();
    app.host.tap(ui::Point{r.midX(), r.midY()});
    EXPECT_EQ(std::vector<std::string>{"http://" + L("addNewCustomMoreLink")}, app.opened);
}
