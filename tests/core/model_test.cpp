// The catalogue model: building stations, variants, categories and
// applications from server dictionaries and user records, and the change
// notifications.
#include <gtest/gtest.h>

#include "core/AppCore.h"
#include "core/Category.h"
#include "core/RecommendedApp.h"
#include "core/Station.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Strings.h"
#include "support/CatalogueFixture.h"
#include "support/MainLoop.h"
#include "skins/SkinManager.h"

namespace kvn {
namespace {

using test::CatalogueServer;
using test::CoreEnv;

// Counts the notifications of one name about one object.
struct Posts {
    // The address of this object is the observer key and is captured by the block, so a Posts must
    // stay where it was built. A null object counts posts about any object.
    Posts(const char* name, const void* object) {
        NotificationCenter::defaultCenter().addObserver(this, name, object, [this](const Notification&) { ++count; });
    }
    // Without the removal, a later post would write to a count that has gone out of scope.
    ~Posts() { NotificationCenter::defaultCenter().removeObserver(this); }
    int count = 0;
};

// A null argument leaves the key out altogether, which is a different case from passing an empty
// string.
Value variant(Value bitrate, Value url) {
    Dict d;
    if (!bitrate.isNull()) d["bitrate"] = bitrate;
    if (!url.isNull()) d["url"] = url;
    return d;
}

// Bitrates are read as a leading whole number: "128 kbit" gives 128, 64.9 gives 64, and "fast" or
// a missing value gives 0 without costing the variant its place. The address is stricter, and a
// variant without a usable one is dropped. A station left with no variants is not created.
TEST(StationParsing, VariantsTable) {
    CoreEnv env;
    env.makeCore();
    struct Row {
        const char* name;
        Value urls;
        std::vector<std::pair<std::string, std::string>> expected;   // empty: no station
    } rows[] = {
        {"number bitrate", Array{variant(128, "http://a/1")}, {{"128", "http://a/1"}}},
        {"text bitrate", Array{variant("128", "http://a/1")}, {{"128", "http://a/1"}}},
        {"text with unit", Array{variant("128 kbit", "http://a/1")}, {{"128", "http://a/1"}}},
        {"real bitrate", Array{variant(64.9, "http://a/1")}, {{"64", "http://a/1"}}},
        {"non-numeric bitrate", Array{variant("fast", "http://a/1")}, {{"0", "http://a/1"}}},
        {"missing bitrate", Array{variant(Value(), "http://a/1")}, {{"0", "http://a/1"}}},
        {"one without url, one valid", Array{variant(64, Value()), variant(128, "http://a/2")}, {{"128", "http://a/2"}}},
        {"url not text", Array{variant(64, 5), variant(32, "mms://a/3")}, {{"32", "mms://a/3"}}},
        {"url with a space", Array{variant(64, "http://a/b c")}, {}},
        {"empty url", Array{variant(64, "")}, {}},
        {"entry not an object", Array{"http://a/1"}, {}},
        {"urls empty", Array{}, {}},
        {"urls not a list", Dict{{"url", "http://a/1"}}, {}},
        {"no urls", Value(), {}},
        {"order kept", Array{variant(32, "http://a/lo"), variant(128, "http://a/hi")}, {{"32", "http://a/lo"}, {"128", "http://a/hi"}}},
    };
    for (const auto& r : rows) {
        Dict d{{"name", "Radio"}, {"id_channel", 5}};
        if (!r.urls.isNull()) d["urls"] = r.urls;
        auto st = Station::initStation(d);
        if (r.expected.empty()) {
            EXPECT_EQ(st, nullptr) << r.name;
            continue;
        }
        ASSERT_NE(st, nullptr) << r.name;
        // Stops the test on a wrong size, because the loop below indexes bitrates() by the
        // expected count.
        ASSERT_EQ(st->bitrates().size(), r.expected.size()) << r.name;
        for (size_t i = 0; i < r.expected.size(); ++i) {
            EXPECT_EQ(st->bitrates()[i]->bitrateName(), r.expected[i].first) << r.name;
            EXPECT_EQ(st->bitrates()[i]->bitrateURL(), r.expected[i].second) << r.name;
        }
    }
}

// The integer fields share one lenient reading: "12abc" gives 12, true gives 1, 3.7 gives 3, and a
// list, a dictionary or "x" gives 0. A logo address that is not text, is empty or contains a space
// becomes absent, yet the station is still built. The id 4000000000 does not fit a signed 32-bit
// integer, so objID() has to carry it as a double.
TEST(StationParsing, FieldsAndIntegerReadings) {
    CoreEnv env;
    auto core = env.makeCore();
    struct Row {
        Value id, count, status, logo;
        double objID;
        int listeners, statusValue;
        std::optional<std::string> logoURL;
    } rows[] = {
        {101, 7, 2, "http://img/1.png", 101, 7, 2, "http://img/1.png"},
        {"202", "15", "1", 5, 202, 15, 1, std::nullopt},
        {"12abc", true, Value(), "bad url with spaces", 12, 1, 0, std::nullopt},
        {Array{}, Dict{}, 3.7, Value(), 0, 0, 3, std::nullopt},
        {4000000000LL, -3, "x", "", 4e9, -3, 0, std::nullopt},
    };
    for (const auto& r : rows) {
        Dict d{{"name", "Станция"}, {"urls", Array{variant(128, "http://a/1")}}, {"logo_date", 123}};
        // A null in the row means that the server did not send the key.
        if (!r.id.isNull()) d["id_channel"] = r.id;
        if (!r.count.isNull()) d["count"] = r.count;
        if (!r.status.isNull()) d["status"] = r.status;
        if (!r.logo.isNull()) d["logo_url"] = r.logo;
        auto st = Station::initStation(d);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->objID(), r.objID);
        EXPECT_EQ(st->listenersCount(), r.listeners);
        EXPECT_EQ(st->status(), r.statusValue);
        EXPECT_EQ(st->logo_url(), r.logoURL);
        EXPECT_EQ(st->name(), "Станция");
        EXPECT_EQ(st->type(), CellObjectTypeStation);
        EXPECT_FALSE(st->custom());
        EXPECT_EQ(st->currentBitrate(), 0);
        EXPECT_EQ(st->currentArtist(), strings::lookup("unknownArtist").value_or(""));
        EXPECT_EQ(st->currentTrack(), strings::lookup("unknownTrack").value_or(""));
        EXPECT_FALSE(st->downloadedLogo());
        EXPECT_FALSE(st->downloadInProgress());
        EXPECT_TRUE(st->enableBackgroundMode());
        EXPECT_EQ(st->logo(), core->skinager()->defRadioImage());
    }
    // Large ids must be written out in full; the default stream format for a double would give
    // 4e+09.
    EXPECT_EQ(formatID(4e9), "4000000000");
}

TEST(StationParsing, UserStationsAndPlaceholders) {
    CoreEnv env;
    env.makeCore();
    // The name mixes Cyrillic, angle brackets, an ampersand and quotes, so escaping or re-encoding
    // on the way through the record would show up in the comparison below.
    Dict record{{"id_channel", "1700000000"}, {"name", "Моя <станция> & \"Ко\""},
                {"urls", Array{variant("128", "http://my/stream"), variant("64", "http://my/low"), variant("32", "http://my/x")}}};
    auto st = Station::initCustomStation(record);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->custom());
    // A user station counts as having its logo from the start, which keeps downloadLogo() from
    // looking it up.
    EXPECT_TRUE(st->downloadedLogo());
    EXPECT_EQ(st->objID(), 1700000000.0);
    EXPECT_FALSE(st->logo_url().has_value());
    // Only the first two variants are stored.
    Dict stored = st->storeFormat();
    // The id goes back to text without exponent or fraction, in the same form as it was read.
    EXPECT_EQ(stored["id_channel"], Value("1700000000"));
    EXPECT_EQ(stored["name"], record["name"]);
    EXPECT_EQ(stored["urls"], Value(Array{variant("128", "http://my/stream"), variant("64", "http://my/low")}));
    // A stored record reads back to the same record.
    EXPECT_EQ(Station::initCustomStation(stored)->storeFormat(), stored);

    // bitrates() gives access to the station's own list, and storeFormat() reflects a change made
    // through it.
    st->bitrates().resize(1);
    EXPECT_EQ(st->storeFormat()["urls"].asArray().size(), 1u);

    EXPECT_EQ(Station::initCustomStation(Dict{{"id_channel", "5"}, {"name", "x"}, {"urls", Array{variant("1", Value())}}}), nullptr);
    EXPECT_EQ(Station::initCustomStation(Value("not a record")), nullptr);
    // A stored address whose port cannot be read is no variant: the station
    // is dropped at load instead of failing when it is played.
    EXPECT_EQ(Station::initCustomStation(Dict{{"id_channel", "6"}, {"name", "x"}, {"urls", Array{variant("1", "http://a:]1/s")}}}), nullptr);

    // A placeholder can be built from a name alone. It still carries one variant, named "?", so
    // its list of bitrates is not empty.
    auto lost = Station::initEmptyStation(Dict{{"name", "Пропавшая"}});
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->name(), "Пропавшая");
    ASSERT_EQ(lost->bitrates().size(), 1u);
    EXPECT_EQ(lost->bitrates()[0]->bitrateName(), "?");
    EXPECT_TRUE(lost->downloadedLogo());
}

// Both constructors return null for an empty name. initWithName() takes "x" as an address, while
// initWithNameAndStringURL() also parses it: a bare word passes, but a space, an unreadable port
// or port 70000, above the limit of 65535, is refused.
TEST(BitRates, ConstructorsAndCheckTable) {
    CoreEnv env;
    EXPECT_NE(BitRate::initWithName("128", "x"), nullptr);
    EXPECT_EQ(BitRate::initWithName("", "http://a"), nullptr);
    EXPECT_EQ(BitRate::initWithName(std::nullopt, "http://a"), nullptr);
    EXPECT_EQ(BitRate::initWithName("128", std::nullopt), nullptr);
    EXPECT_NE(BitRate::initWithNameAndStringURL("128", "bareword"), nullptr);
    EXPECT_EQ(BitRate::initWithNameAndStringURL("128", "has a space"), nullptr);
    EXPECT_EQ(BitRate::initWithNameAndStringURL("128", ""), nullptr);
    EXPECT_EQ(BitRate::initWithNameAndStringURL("128", "http://a:]1/s"), nullptr);
    EXPECT_EQ(BitRate::initWithNameAndStringURL("128", "http://a:70000/s"), nullptr);
    EXPECT_EQ(BitRate::initWithNameAndStringURL("", "http://a"), nullptr);

    auto text = [](const char* key) { return strings::lookup(key).value_or(""); };
    // The result is the error text to show, or nothing when the input is accepted. Absent and
    // empty input share one message. Zero is reported as not a number, just like "abc", while -5
    // and 1000 are numbers outside the accepted range of 1 to 999. Trailing text is tolerated, so
    // "128k" passes.
    struct {
        std::optional<std::string> input;
        std::optional<std::string> error;
    } rows[] = {
        {std::nullopt, text("alertCustomStationsBitrateEmpty")},
        {"", text("alertCustomStationsBitrateEmpty")},
        {"abc", text("alertCustomStationsBitrateNotDigit")},
        {"0", text("alertCustomStationsBitrateNotDigit")},
        {"1000", text("alertCustomStationsBitrateOutArea")},
        {"-5", text("alertCustomStationsBitrateOutArea")},
        {"1", std::nullopt},
        {"999", std::nullopt},
        {"128k", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(BitRate::checkBitRate(r.input), r.error) << r.input.value_or("<none>");
    // text() turns a missing key into an empty string, so this makes sure that the range message
    // compared above is a real one.
    EXPECT_FALSE(text("alertCustomStationsBitrateOutArea").empty());
}

TEST(StationNotifications, PostOnlyOnChange) {
    CoreEnv env;
    env.makeCore();
    auto st = Station::initStation(test::stationDict(9, "Radio", 5));
    // Same id and same content as st, but a separate object: the observers below are tied to the
    // object, not to the id.
    auto other = Station::initStation(test::stationDict(9, "Radio", 5));

    Posts listeners(Station::kNewListenersCountNotification, st.get());
    st->updateListeners(5);
    EXPECT_EQ(listeners.count, 0);
    st->updateListeners(6);
    EXPECT_EQ(listeners.count, 1);
    other->updateListeners(99);   // another object with the same id
    EXPECT_EQ(listeners.count, 1);

    Posts artist(Station::kNewArtistTrackNotification, st.get());
    // A new station starts with the unknown artist and track texts, so the first real pair is a
    // change.
    st->updateArtist(std::string("A"), std::string("T"));
    EXPECT_EQ(artist.count, 1);
    st->updateArtist(std::string("A"), std::string("T"));   // equal by content
    EXPECT_EQ(artist.count, 1);
    st->updateArtist(std::string("A"), std::string("T2"));
    EXPECT_EQ(artist.count, 2);
    st->updateArtist(std::nullopt, std::string("T2"));       // absent counts as different
    EXPECT_EQ(artist.count, 3);

    Posts playing(Station::kNewPlayingStateNotification, st.get());
    // Of the three calls only the second is a change, as a new station is not playing.
    st->updatePlayingState(false);
    st->updatePlayingState(true);
    st->updatePlayingState(true);
    EXPECT_EQ(playing.count, 1);

    Posts bck(Station::kBckModeNotification, st.get());
    // Background mode is on for a new station, so setting it to true posts nothing. The post made
    // during building came before this observer existed and is not counted.
    st->setEnableBackgroundMode(true);
    st->setEnableBackgroundMode(false);
    EXPECT_EQ(bck.count, 1);

    Posts names(Station::kNameUpdatedNotification, nullptr);
    st->setName("Other");
    EXPECT_EQ(names.count, 0);   // never for a catalogue station
    auto mine = Station::initCustomStation(Dict{{"id_channel", "3"}, {"name", "Mine"}, {"urls", Array{variant("128", "http://m/1")}}});
    // Names follow a different rule from updateArtist(): the same text in a new string still
    // posts, and only passing back the stored value stays silent.
    mine->setName(std::string("Mine"));   // read afresh from the form: a new value
    EXPECT_EQ(names.count, 1);
    mine->setName(mine->name());          // the very stored value
    EXPECT_EQ(names.count, 1);
}

TEST(StationNotifications, BackgroundFlagIsPostedWhileBuilding) {
    CoreEnv env;
    env.makeCore();
    // Registered before the station exists, so it cannot name an object and listens for any.
    Posts bck(Station::kBckModeNotification, nullptr);
    auto st = Station::initStation(test::stationDict(1, "R"));
    EXPECT_EQ(bck.count, 1);
}

TEST(StationLogo, FreeLogoOnlyForALoadedCatalogueLogo) {
    CoreEnv env;
    auto core = env.makeCore();
    auto real = Image::create(4, 4);
    auto st = Station::initStation(test::stationDict(1, "R"));
    Posts logos(CellObject::kNewLogoNotification, st.get());
    // Does nothing while downloadedLogo() is false, so a station still showing its default image
    // posts no change.
    st->freeLogo();   // never downloaded
    EXPECT_EQ(logos.count, 0);
    st->setLogo(real);
    st->setLogo(real);   // the very image again
    EXPECT_EQ(logos.count, 1);
    // Setting the flag by hand makes the image count as loaded. freeLogo() then restores the
    // default image, which is the second post, and clears the flag so that the logo can be
    // requested again.
    st->setDownloadedLogo(true);
    st->freeLogo();
    EXPECT_EQ(logos.count, 2);
    EXPECT_FALSE(st->downloadedLogo());
    EXPECT_EQ(st->logo(), core->skinager()->defRadioImage());

    auto mine = Station::initCustomStation(Dict{{"id_channel", "3"}, {"name", "M"}, {"urls", Array{variant("128", "http://m/1")}}});
    Posts mineLogos(CellObject::kNewLogoNotification, mine.get());
    // The flag is true here as well, yet nothing is freed. Clearing it would open a user station
    // to logo lookups.
    mine->freeLogo();
    EXPECT_EQ(mineLogos.count, 0);
    EXPECT_TRUE(mine->downloadedLogo());
}

TEST(StationServer, EnterChannelUpdatesListeners) {
    // The replies to command "1" are used in order, one for each request: a count, JSON without a
    // count, and an error page that is not JSON.
    CatalogueServer server(Dict{{"cmd", Dict{{"1", Array{Dict{{"json", Dict{{"count", 42}}}},
                                                         Dict{{"json", Dict{{"other", 1}}}},
                                                         Dict{{"status", 500}, {"body", "<html>"}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    auto st = Station::initStation(test::stationDict(321, "R", 3));
    st->enterChannel();
    ASSERT_TRUE(test::runMainUntil([&] { return st->listenersCount() == 42; }));
    // Moves the count away from its last value, so the 0 awaited next can only come from the
    // reply.
    st->updateListeners(9);
    st->enterChannel();   // a reply without "count" gives 0
    ASSERT_TRUE(test::runMainUntil([&] { return st->listenersCount() == 0; }));
    st->updateListeners(9);
    st->enterChannel();   // no JSON at all gives 0 too
    ASSERT_TRUE(test::runMainUntil([&] { return st->listenersCount() == 0; }));

    auto mine = Station::initCustomStation(Dict{{"id_channel", "3"}, {"name", "M"}, {"urls", Array{variant("128", "http://m/1")}}});
    mine->enterChannel();
    // Nothing observable marks a request that is not sent, so the loop runs for a while to let a
    // stray one reach the server before counting.
    test::spinMain(0.2);
    Array sent = server.requestsWithCmd("1");
    ASSERT_EQ(sent.size(), 3u);   // nothing for the user station
    // The id is a double in the station but must travel as plain digits, "321" and not "321.0".
    EXPECT_EQ(sent[0].find("query")->find("id_channel")->asString(), "321");
}

TEST(CategoriesAndApps, Building) {
    CoreEnv env;
    auto core = env.makeCore();
    // The category id arrives as text and is read as a number.
    auto cat = Category::initCategory(Dict{{"name", "Рок"}, {"id_category", "12"}});
    EXPECT_EQ(cat->name(), "Рок");
    EXPECT_EQ(cat->catID(), 12);
    EXPECT_FALSE(cat->custom());
    EXPECT_TRUE(cat->stations().empty());
    auto mine = Category::initCustoms();
    EXPECT_TRUE(mine->custom());
    EXPECT_EQ(mine->catID(), 0);
    EXPECT_EQ(mine->name(), strings::lookup("customCategoryName").value_or(""));

    // A numeric price is formatted with two decimals, so 1.5 becomes "1.50" and 5 becomes "5.00".
    // Text is passed on unchanged, and a missing price or a list gives no price at all.
    struct {
        Value price;
        std::optional<std::string> text;
    } prices[] = {
        {1.5, "1.50"}, {0.99, "0.99"}, {5, "5.00"}, {"бесплатно", "бесплатно"}, {Value(), std::nullopt}, {Array{}, std::nullopt},
    };
    for (const auto& p : prices) {
        Dict d{{"name", "App"}, {"id_app", 77}, {"logo_url", "http://img/a.png"}, {"url", "http://store/app"}};
        if (!p.price.isNull()) d["price"] = p.price;
        auto app = RecommendedApp::initApp(d);
        EXPECT_EQ(app->price(), p.text);
        EXPECT_EQ(app->type(), CellObjectTypeApp);
        EXPECT_EQ(app->objID(), 77);
        EXPECT_EQ(app->url(), std::optional<std::string>("http://store/app"));
        EXPECT_EQ(app->logo(), core->skinager()->defAppImage());
    }
    // Unlike a station without a usable address, an application whose url is not text is still
    // built, with its url left absent.
    auto noURL = RecommendedApp::initApp(Dict{{"name", "A"}, {"url", 5}});
    EXPECT_FALSE(noURL->url().has_value());
}

}  // namespace
}  // namespace kvn
