// The two pages against real managers and real files: what they show, what
// their forms change, and what a hostile or broken post cannot change.
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "web/WebText.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

namespace {

// Turns the five references listed in refs back into characters, so that an attribute value read
// from the page can be used as a link. "&amp;" has to be the last pair: "&amp;lt;" then becomes
// "&lt;", whereas handling it first would go on to "<".
std::string htmlUnescape(std::string s) {
    const std::pair<const char*, const char*> refs[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : refs) {
        // The search resumes one past the replaced spot, so a character just produced is not read
        // again: "&amp;amp;" becomes "&amp;" and stays so.
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, strlen(from), to);
    }
    return s;
}

// Collects the href of each download button in page order. The pattern needs class and href side
// by side in exactly this order, so a change to the button's markup makes the result empty and
// fails the tests that count links.
std::vector<std::string> downloadLinks(const std::string& page) {
    std::vector<std::string> out;
    std::regex re("class=\"butload\" href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(htmlUnescape((*it)[1].str()));
    return out;
}

// The result points into root, so root must outlive it and must not be reassigned while it is in
// use. Null means the key is missing or holds something other than a dictionary; an empty
// dictionary still gives a pointer.
const Dict* stationsInFile(const Value& root) {
    const Value* s = root.find("customstations");
    return s && s->isDict() ? &s->asDict() : nullptr;
}

// Joins the fields into a form body, for example "action=del&id=0". Only the values are encoded,
// so the keys must be plain text.
std::string form(std::initializer_list<std::pair<std::string, std::string>> fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += k + "=" + web::encodePathSegments(v);
    }
    return out;
}

struct Recordings {
    std::vector<std::string> names;
    std::vector<std::string> paths;
};

}  // namespace

// Two names full of characters special to HTML or to URLs are followed from disk to the page, and
// then through the page's own links back to the file bytes.
TEST(WebRecordsPage, ShowsNamesLiterallyAndItsLinksDownloadTheExactFiles) {
    WebFixture f;
    const std::string markup = "01.01.2026 10:00 - <b>Rock & 'Roll'.mp3";
    const std::string odd = "01.01.2026 10:01 - A#B?C%D+E é.mp3";
    std::string p1 = f.addRecordingFile(markup);
    std::string p2 = f.addRecordingFile(odd);
    // Different bytes in each file, so a wrong file cannot pass.
    files::writeFileAtomically(p2, *files::readFile(p2) + "tail");
    f.startServer();
    ASSERT_EQ(f.rm->recordingsList().size(), 2u);

    auto page = whileMainRuns([&] { return curl({f.url("/records")}); });
    ASSERT_EQ(page.status, 200);
    // The row shows the name without its date prefix and extension, and with the markup escaped.
    EXPECT_NE(page.body.find("<div class=\"rec_name\">&lt;b&gt;Rock &amp; &#39;Roll&#39;</div>"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<b>Rock"), std::string::npos);
    EXPECT_NE(page.body.find("<div class=\"rec_name\">A#B?C%D+E é</div>"), std::string::npos);
    EXPECT_NE(page.body.find("<div class=\"rec_time\">00:02</div>"), std::string::npos);

    auto links = downloadLinks(page.body);
    ASSERT_EQ(links.size(), 2u);
    // Read after the tail was added to the second file, so the two expected bodies differ.
    std::map<std::string, std::string> expected = {{markup, *files::readFile(p1)}, {odd, *files::readFile(p2)}};
    for (const auto& link : links) {
        SCOPED_TRACE(link);
        // A prefix test: rfind with position 0 can match only at the start. Relative to "/records"
        // such a link resolves to "/Documents/...", which is why the request puts a "/" before it.
        ASSERT_EQ(link.rfind("Documents/", 0), 0u);  // relative to "/records"
        auto got = whileMainRuns([&] { return curl({f.url("/" + link)}); });
        EXPECT_EQ(got.status, 200);
        bool matched = false;
        // The order of the links is not assumed; the body may equal either file.
        for (const auto& [name, bytes] : expected) matched |= got.body == bytes;
        EXPECT_TRUE(matched);
        EXPECT_NE(got.headers.find("attachment"), std::string::npos);
    }
}

TEST(WebRecordsPage, DelRemovesTheFileAndEntryAndPostsOnTheMainLoop) {
    WebFixture f;
    std::string a = f.addRecordingFile("01.01.2026 10:00 - A.mp3");
    std::string b = f.addRecordingFile("01.01.2026 10:01 - B.mp3");
    f.startServer();
    auto list = f.rm->recordingsList();
    ASSERT_EQ(list.size(), 2u);
    // Taken from the list, so the test does not depend on which recording comes first.
    std::string first = fs::path(list[0]->filePath).filename();

    int posted = 0;
    bool onMain = true;
    // Its value is never used; its address alone identifies the observer for registration and
    // removal.
    int token;
    NotificationCenter::defaultCenter().addObserver(&token, "recordsUpdated", nullptr, [&](const Notification&) {
        ++posted;
        // Once one notification arrives off the main thread, this stays false whatever comes
        // later.
        onMain = onMain && isMainThread();
    });
    auto page = whileMainRuns([&] { return curl({"-d", form({{"del", "0"}, {"file", first}}), f.url("/records")}); });
    // Removed before the second delete, so posted counts the first one only. The observer also
    // refers to locals of this test and must not outlive them.
    NotificationCenter::defaultCenter().removeObserver(&token);

    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(onMain);
    ASSERT_EQ(f.rm->recordingsList().size(), 1u);
    EXPECT_FALSE(fs::exists(f.documents() + "/" + first));
    EXPECT_EQ(downloadLinks(page.body).size(), 1u);
    auto gone = whileMainRuns([&] { return curl({f.url("/Documents/" + web::encodePathSegments(first))}); });
    EXPECT_EQ(gone.status, 404);

    // Without the file name the position alone decides, as the page's first form did.
    auto again = whileMainRuns([&] { return curl({"-d", "del=0", f.url("/records")}); });
    EXPECT_EQ(again.status, 200);
    // After the first delete the remaining recording moved up to position 0, so the same "del=0"
    // now removes that one.
    EXPECT_TRUE(f.rm->recordingsList().empty());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// Each post in the table breaks one condition for a delete: a plain decimal position, a position
// inside the list, a matching file name, a form body, or the page's own origin. All of them still
// get the page with status 200, so the proof is that both recordings remain.
TEST(WebRecordsPage, InvalidOrStaleDeletesDeleteNothing) {
    WebFixture f;
    f.addRecordingFile("01.01.2026 10:00 - A.mp3");
    f.addRecordingFile("01.01.2026 10:01 - B.mp3");
    f.startServer();
    std::string first = fs::path(f.rm->recordingsList()[0]->filePath).filename();
    std::string origin = "Origin: http://127.0.0.1:" + std::to_string(f.port());

    // With two recordings the valid positions are 0 and 1, so "del=2" is just past the end. An
    // empty file field counts as a name that does not match, unlike a missing field. In curl, -G
    // moves the -d data into the query string. The last entry adds a digit to the port, giving a
    // different origin.
    std::vector<std::vector<std::string>> posts = {
        {"-d", "del=x"}, {"-d", "del=-1"}, {"-d", "del=2"}, {"-d", "del=1.0"}, {"-d", "del=0x0"},
        {"-d", "del=+0x0"}, {"-d", "del=%200"}, {"-d", "del=nan"}, {"-d", "del="}, {"-d", "del=99999999999999999999"},
        {"-d", "del=0&file=" + web::encodePathSegments("01.01.2026 10:01 - B.mp3")},  // stale page
        {"-d", "del=0&file="},
        {"-G", "-d", "del=0"},                                             // query string of a GET
        {"-X", "POST", "--data-binary", "", "-G", "-d", "del=0"},         // query string of a POST
        {"-H", "Content-Type: text/plain", "--data-binary", "del=0"},
        {"-F", "del=0"},                                                   // multipart
        {"-H", "Origin: http://evil.example", "-d", "del=0"},
        {"-H", "Origin: null", "-d", "del=0"},
        {"-H", origin + "0", "-d", "del=0"},
    };
    for (const auto& args : posts) {
        std::string what;
        for (const auto& a : args) what += a + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> full = args;
        full.push_back(f.url("/records"));
        auto page = whileMainRuns([&] { return curl(full); });
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(downloadLinks(page.body).size(), 2u);
        EXPECT_EQ(f.rm->recordingsList().size(), 2u);
    }
    // The same origin as the page itself counts.
    auto ok = whileMainRuns([&] { return curl({"-H", origin, "-d", "del=0&file=" + web::encodePathSegments(first), f.url("/records")}); });
    // Shows that the refusals above came from the posts themselves: with the right origin and file
    // name the same position is deleted.
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(f.rm->recordingsList().size(), 1u);
}

// One station goes through its whole life by form posts, and after each step the saved file is
// read again, so the checks cover what was stored as well as what the page shows.
TEST(WebStationsPage, AddEditAndDeleteWithCyrillicAndQuotesReachTheFile) {
    WebFixture f;
    f.startServer();
    const std::string name = "Радио \"Ёлка\" <i>&'";
    // Id 0 asks for a new station; the id it was given is read back from the file below.
    auto added = whileMainRuns([&] {
        return curl({"-d",
                     form({{"action", "save"}, {"id", "0"}, {"stname", name},
                           {"stadress1", "http://stream.example/live.mp3"}, {"stbitrate1", "128"},
                           {"stadress2", "http://stream.example/lo.mp3"}, {"stbitrate2", "64"}}),
                     f.url("/")});
    });
    ASSERT_EQ(added.status, 200);
    Value file = f.userStationsFile();
    const Dict* st = stationsInFile(file);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->size(), 1u);
    // A copy, because st and rec point into file, which is reassigned after the edit, while the id
    // is needed to the end of the test.
    std::string id = st->begin()->first;
    const Value& rec = st->begin()->second;
    // The file holds the name as typed; escaping belongs to the page only.
    EXPECT_EQ(rec.find("name")->asString(), name);
    ASSERT_EQ(rec.find("urls")->asArray().size(), 2u);
    EXPECT_EQ(rec.find("urls")->asArray()[1].find("bitrate")->asString(), "64");
    EXPECT_NE(added.body.find("value=\"Радио &quot;Ёлка&quot; &lt;i&gt;&amp;&#39;\"/>"), std::string::npos);
    EXPECT_NE(added.body.find("<form id=\"" + id + "\" method=\"POST\">"), std::string::npos);
    EXPECT_EQ(added.body.find("<i>&'"), std::string::npos);

    // Edit: a new name with controls dropped, a new first variant, the second kept.
    auto edited = whileMainRuns([&] {
        // The escape appended after form() ends up in the last field, stbitrate2, not in the name.
        return curl({"-d",
                     form({{"action", "save"}, {"id", id}, {"stname", std::string("Новое 'имя'\x01\x02")},
                           {"stadress1", "http://stream.example/hi.mp3"}, {"stbitrate1", "192"},
                           {"stadress2", ""}, {"stbitrate2", ""}}) + "%EF%BF%BE",
                     f.url("/")});
    });
    EXPECT_EQ(edited.status, 200);
    file = f.userStationsFile();
    st = stationsInFile(file);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->size(), 1u);
    const Value& rec2 = st->at(id);
    EXPECT_EQ(rec2.find("name")->asString(), "Новое 'имя'");
    // The variants were live.mp3 at 128 and lo.mp3 at 64. The edit replaces the first with hi.mp3
    // at 192, and the blank second pair leaves lo.mp3 in place instead of removing it.
    ASSERT_EQ(rec2.find("urls")->asArray().size(), 2u);
    EXPECT_EQ(rec2.find("urls")->asArray()[0].find("bitrate")->asString(), "192");
    EXPECT_EQ(rec2.find("urls")->asArray()[1].find("url")->asString(), "http://stream.example/lo.mp3");

    // Posts that change nothing: a catalogue station, an empty variant list,
    // a delete of id 0, of an unknown id and of a non-"%.0f" spelling.
    std::string before = *files::readFile(f.documents() + "/userstations.plist");
    // Ids are compared as text: id + ".0" and " " + id have the same numeric value but match no
    // station.
    std::vector<std::string> noops = {
        form({{"action", "save"}, {"id", "42"}, {"stname", "Hijack"}, {"stadress1", "http://x.example/"}, {"stbitrate1", "1"}}),
        form({{"action", "save"}, {"id", "0"}, {"stname", "Empty"}, {"stadress1", "http://x.example/"}, {"stbitrate1", ""}}),
        form({{"action", "save"}, {"id", "0"}, {"stname", "Bad"}, {"stadress1", "not an address"}, {"stbitrate1", "64"}}),
        form({{"action", "save"}, {"id", "nan"}, {"stname", "Nan"}, {"stadress1", "http://x.example/"}, {"stbitrate1", ""}}),
        form({{"action", "del"}, {"id", "0"}}),
        form({{"action", "del"}, {"id", "123"}}),
        form({{"action", "del"}, {"id", id + ".0"}}),
        form({{"action", "del"}, {"id", " " + id}}),
        form({{"action", "remove"}, {"id", id}}),
    };
    for (const auto& body : noops) {
        SCOPED_TRACE(body);
        auto page = whileMainRuns([&] { return curl({"-d", body, f.url("/")}); });
        EXPECT_EQ(page.status, 200);
        // Comparing the whole file also catches a change to a field that the other checks do not
        // look at.
        EXPECT_EQ(*files::readFile(f.documents() + "/userstations.plist"), before);
        EXPECT_EQ(f.usm->stationsArray().size(), 1u);
    }
    EXPECT_EQ(f.catalogueStation->name(), "Catalogue");

    auto deleted = whileMainRuns([&] { return curl({"-d", form({{"action", "del"}, {"id", id}}), f.url("/")}); });
    EXPECT_EQ(deleted.status, 200);
    file = f.userStationsFile();
    st = stationsInFile(file);
    ASSERT_TRUE(st);
    // Deleting the last station leaves an empty dictionary under the key, not a missing key.
    EXPECT_TRUE(st->empty());
    EXPECT_TRUE(f.usm->stationsArray().empty());
    EXPECT_EQ(deleted.body.find("name=\"idField\" type=\"hidden\" value=\"" + id), std::string::npos);
}

// The add form would be accepted from the page itself, as the last post proves, so here only the
// origin, the content type or the place of the data can be the reason nothing is added. The https
// entry has the right host and port and differs in scheme alone.
TEST(WebStationsPage, CrossSiteAndNonFormPostsApplyNothingButShowThePage) {
    WebFixture f;
    f.startServer();
    std::string add = form({{"action", "save"}, {"id", "0"}, {"stname", "Evil"},
                            {"stadress1", "http://evil.example/s.mp3"}, {"stbitrate1", "128"}});
    std::string host = "127.0.0.1:" + std::to_string(f.port());
    std::vector<std::vector<std::string>> posts = {
        {"-H", "Origin: http://evil.example", "-d", add},
        {"-H", "Origin: null", "-d", add},
        {"-H", "Origin: https://" + host, "-d", add},
        {"-H", "Content-Type: text/plain", "--data-binary", add},
        {"-H", "Content-Type: application/json", "--data-binary", add},
        {"-X", "POST", "-G", "-d", add},
    };
    for (const auto& args : posts) {
        std::vector<std::string> full = args;
        full.push_back(f.url("/"));
        auto page = whileMainRuns([&] { return curl(full); });
        EXPECT_EQ(page.status, 200);
        // The blank form for a new station shows that the normal page was sent.
        EXPECT_NE(page.body.find("<form id=\"0\" method=\"POST\">"), std::string::npos);
        EXPECT_TRUE(f.usm->stationsArray().empty());
    }
    // No station was ever saved in this fixture, so the file must not even have been created.
    EXPECT_FALSE(fs::exists(f.documents() + "/userstations.plist"));

    auto same = whileMainRuns([&] { return curl({"-H", "Origin: http://" + host, "-d", add, f.url("/")}); });
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(f.usm->stationsArray().size(), 1u);
}

TEST(WebStationsPage, BodiesOver64KiBAreRefusedBeforeTheyAreRead) {
    WebFixture f;
    f.startServer();
    // The limit is 65536 bytes, so the 70000 letters of the name exceed it on their own.
    std::string big = form({{"action", "save"}, {"id", "0"}, {"stname", std::string(70000, 'a')},
                            {"stadress1", "http://x.example/s.mp3"}, {"stbitrate1", "128"}});
    auto sized = whileMainRuns([&] { return curl({"--data-binary", big, "-H", "Content-Type: application/x-www-form-urlencoded", f.url("/")}); });
    EXPECT_EQ(sized.status, 413);
    // A chunked request announces no length, so the limit has to hold without a Content-Length to
    // check.
    auto chunked = whileMainRuns([&] {
        return curl({"-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/x-www-form-urlencoded",
                     "--data-binary", big, f.url("/")});
    });
    EXPECT_EQ(chunked.status, 413);
    auto records = whileMainRuns([&] { return curl({"--data-binary", big, f.url("/records")}); });
    EXPECT_EQ(records.status, 413);
    EXPECT_TRUE(f.usm->stationsArray().empty());
}

TEST(WebStationsPage, APageOver64KiBArrivesWhole) {
    WebFixture f;
    f.startServer();
    // The padding alone is 60 * 600 = 36000 bytes; the rest must come from the other text and the
    // markup of each form, so the size is checked below.
    for (int i = 0; i < 60; ++i) {
        f.usm->addStationWithName("Станция " + std::to_string(i) + " " + std::string(600, 'x'),
                                  Array{Value(Dict{{"bitrate", Value("128")}, {"url", Value("http://s.example/" + std::to_string(i))}})});
    }
    ASSERT_EQ(f.usm->stationsArray().size(), 60u);
    auto page = whileMainRuns([&] { return curl({f.url("/")}); });
    EXPECT_EQ(page.status, 200);
    EXPECT_GT(page.body.size(), 64u * 1024);
    for (const auto& st : f.usm->stationsArray())
        EXPECT_NE(page.body.find("<form id=\"" + st->idText() + "\""), std::string::npos);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
    auto file = *files::readFile(f.webFolder() + "/stations.html");
    // The page must end with the same 20 bytes as stations.html, which shows that nothing was cut
    // off or added at the end. That file must be at least 20 bytes long, or the unsigned
    // subtraction wraps and substr throws.
    EXPECT_EQ(page.body.substr(page.body.size() - 20), file.substr(file.size() - 20));
}
