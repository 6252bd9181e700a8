// What the server gives out, path by path and method by method: the two
// pages, the web folder's files and the listed recordings, nothing else.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "platform/foundation/Files.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

namespace {

struct RouteCase {
    const char* method;
    std::string target;  // sent exactly as written
    int status;
    std::string body;    // exact body expected for 200 files; "" = not checked
    bool bodyExpected = true;
};

std::string request(const RouteCase& c) {
    return std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (std::string(c.method) == "POST" || std::string(c.method) == "PUT"
                ? "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\nnoop=1"
                : "\r\n");
}

}  // namespace

TEST(WebRoutes, ServesExactlyThePagesTheWebFolderAndListedRecordings) {
    WebFixture f;
    const std::string listed = "01.01.2026 10:00 - Radio.mp3";
    std::string listedPath = f.addRecordingFile(listed);
    std::string listedBytes = *files::readFile(listedPath);
    f.startServer();
    ASSERT_EQ(f.rm->recordingsList().size(), 1u);

    // Files a browser must never get.
    std::string docs = f.documents();
    files::writeFileAtomically(docs + "/sets.plist", "<plist>settings</plist>");
    files::writeFileAtomically(docs + "/kvnstorage.sqlite", "SQLite format 3");
    files::writeFileAtomically(docs + "/StationAndSongs.txt", "log");
    files::writeFileAtomically(docs + "/old.wma", "unlisted recording");
    f.usm->addStationWithName("Mine", Array{Value(Dict{{"bitrate", Value("128")}, {"url", Value("http://a.example/s")}})});
    ASSERT_TRUE(fs::exists(docs + "/userstations.plist"));
    // Sentinels: a script and a server-side include are bytes, never run.
    std::string web = f.webFolder();
    std::string cgi = "#!/bin/sh\necho Content-Type: text/plain\necho\necho CGI-RAN\n";
    std::string ssi = "<html><!--#exec cmd=\"echo SSI-RAN\" --><!--#include virtual=\"/records\" --></html>";
    files::writeFileAtomically(web + "/run.cgi", cgi);
    chmod((web + "/run.cgi").c_str(), 0755);
    files::writeFileAtomically(web + "/page.shtml", ssi);
    fs::create_symlink(docs + "/sets.plist", web + "/leak.txt");
    fs::create_symlink(docs, web + "/docs");
    std::string css = *files::readFile(web + "/style.css");
    std::string gif = *files::readFile(web + "/images/dot.gif");

    const std::string w = "/Kalvetrin.app/web/";
    std::vector<RouteCase> cases = {
        {"GET", "/", 200, ""},
        {"GET", "/?action=del&id=1", 200, ""},
        {"GET", "/records", 200, ""},
        {"POST", "/records", 200, ""},
        {"HEAD", "/", 200, "", false},
        {"HEAD", "/records", 200, "", false},
        {"GET", w + "style.css", 200, css},
        {"GET", w + "images/dot.gif", 200, gif},
        {"HEAD", w + "images/dot.gif", 200, "", false},
        {"GET", w + "run.cgi", 200, cgi},
        {"GET", w + "page.shtml", 200, ssi},
        {"GET", "/Documents/01.01.2026%2010%3A00%20-%20Radio.mp3", 200, listedBytes},
        {"HEAD", "/Documents/01.01.2026%2010%3A00%20-%20Radio.mp3", 200, "", false},
        // Nothing else.
        {"GET", "/index.html", 404, ""},
        {"GET", "/records/", 404, ""},
        {"GET", "//", 404, ""},
        {"GET", "/Kalvetrin.app/", 404, ""},
        {"GET", "/Kalvetrin.app/web", 404, ""},
        {"GET", w, 404, ""},
        {"GET", w + "images", 404, ""},
        {"GET", w + "images/", 404, ""},
        {"GET", w + "./style.css", 404, ""},
        {"GET", w + "images//dot.gif", 404, ""},
        {"GET", w + "../Info.plist", 404, ""},
        {"GET", w + "%2e%2e/Info.plist", 404, ""},
        {"GET", w + "..%2fInfo.plist", 404, ""},
        {"GET", w + "%2e%2e%2f%2e%2e%2fhome%2fDocuments%2fsets.plist", 404, ""},
        {"GET", w + "images/../../Info.plist", 404, ""},
        {"GET", w + "leak.txt", 404, ""},
        {"GET", w + "docs/sets.plist", 404, ""},
        {"GET", "/Other.app/web/style.css", 404, ""},
        {"GET", "/Documents/", 404, ""},
        {"GET", "/Documents/sets.plist", 404, ""},
        {"GET", "/Documents/userstations.plist", 404, ""},
        {"GET", "/Documents/kvnstorage.sqlite", 404, ""},
        {"GET", "/Documents/StationAndSongs.txt", 404, ""},
        {"GET", "/Documents/old.wma", 404, ""},
        {"GET", "/Documents/../Documents/01.01.2026%2010%3A00%20-%20Radio.mp3", 404, ""},
        {"GET", "/Documents/%2e%2e%2fbundle%2fInfo.plist", 404, ""},
        {"GET", "/sets.plist", 404, ""},
        {"GET", "/home/Documents/sets.plist", 404, ""},
        // Methods.
        {"PUT", "/", 405, ""},
        {"DELETE", "/", 405, ""},
        {"OPTIONS", "/records", 405, ""},
        {"PATCH", "/records", 405, ""},
        {"POST", w + "style.css", 405, ""},
        {"PUT", w + "new.txt", 405, ""},
        {"DELETE", "/Documents/01.01.2026%2010%3A00%20-%20Radio.mp3", 405, ""},
        {"POST", "/Documents/01.01.2026%2010%3A00%20-%20Radio.mp3", 405, ""},
    };

    int port = f.port();
    auto answers = whileMainRuns([&] {
        std::vector<HttpAnswer> out;
        for (const auto& c : cases) out.push_back(rawHttp(port, request(c)));
        return out;
    });
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& a = answers[i];
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.headers.count("access-control-allow-origin"), 0u);
        if (!c.body.empty()) {
            EXPECT_TRUE(a.body == c.body);
        }
        if (!c.bodyExpected || std::string(c.method) == "HEAD") {
            EXPECT_EQ(a.body, "");
        }
        if (c.status == 405) {
            EXPECT_EQ(a.headers.count("allow"), 1u);
        }
        if (c.body != cgi) {
            EXPECT_EQ(a.body.find("CGI-RAN\n"), std::string::npos);
        }
        if (c.status != 200) {
            EXPECT_EQ(a.body.find("settings"), std::string::npos);
        }
        if (c.status == 200 && c.body.empty() && c.bodyExpected && std::string(c.method) != "HEAD") {
            EXPECT_NE(a.headers.at("content-type").find("text/html; charset=utf-8"), std::string::npos);
        }
    }
    // Refused methods changed nothing.
    EXPECT_TRUE(fs::exists(listedPath));
    EXPECT_FALSE(fs::exists(web + "/new.txt"));
    EXPECT_EQ(f.rm->recordingsList().size(), 1u);
}

TEST(WebRoutes, HeadOfAPageAnnouncesHtmlAndSendsNoBody) {
    WebFixture f;
    f.startServer();
    auto a = whileMainRuns([&] { return curl({"-I", f.url("/")}); });
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.headers.find("text/html; charset=utf-8"), std::string::npos);
    // Nothing follows the headers on the wire.
    int port = f.port();
    auto raw = whileMainRuns([&] { return rawHttp(port, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, "");
}
