// What a hostile page or a hostile file cannot get from the server: links in
// Documents are neither listed nor followed, a foreign host name (DNS
// rebinding) is refused before anything is read or changed, a post whose
// Origin or Referer names another site changes nothing, and a malformed
// request gets our own fixed answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "platform/foundation/Files.h"
#include "web/WebText.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

namespace {

const std::string kSecret = "SECRET-OUTSIDE-DOCUMENTS\n";

std::string get(const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string post(const std::string& target, const std::string& host, const std::string& body,
                 const std::string& extraHeaders = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string addStationBody(const std::string& name) {
    return "action=save&id=0&stname=" + web::encodePathSegments(name) +
           "&stadress1=http%3A%2F%2Fs.example%2Fa.mp3&stbitrate1=128";
}

std::string hostName() {
    char h[256] = {0};
    gethostname(h, sizeof h - 1);
    return h;
}

}  // namespace

TEST(WebSecurity, LinksInDocumentsAreNeitherListedNorServed) {
    WebFixture f;
    std::string outside = f.dir.file("secret.mp3");
    files::writeFileAtomically(outside, kSecret);
    // A link present from the start, and a listed recording later swapped
    // for a link (after the page listed it), and one swapped for a pipe.
    fs::create_symlink(outside, f.documents() + "/01.01.2026 09:00 - Linked.mp3");
    std::string swapped = f.addRecordingFile("01.01.2026 10:00 - Swapped.mp3");
    std::string piped = f.addRecordingFile("01.01.2026 10:01 - Piped.mp3");
    std::string kept = f.addRecordingFile("01.01.2026 10:02 - Kept.mp3");
    f.startServer();
    int port = f.port();
    const std::string host = "127.0.0.1:" + std::to_string(port);

    auto before = whileMainRuns([&] { return rawHttp(port, get("/records", host)); });
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(before.body.find("Linked"), std::string::npos);
    EXPECT_NE(before.body.find("Swapped"), std::string::npos);

    fs::remove(swapped);
    fs::create_symlink(outside, swapped);
    fs::remove(piped);
    ASSERT_EQ(mkfifo(piped.c_str(), 0600), 0);

    struct Case {
        std::string name;
        int status;
    };
    const std::vector<Case> cases = {
        {"01.01.2026 09:00 - Linked.mp3", 404},
        {"01.01.2026 10:00 - Swapped.mp3", 404},
        {"01.01.2026 10:01 - Piped.mp3", 404},
        {"01.01.2026 10:02 - Kept.mp3", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t0 = std::chrono::steady_clock::now();
        auto a = whileMainRuns([&] { return rawHttp(port, get("/Documents/" + web::encodePathSegments(c.name), host)); });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body.find("SECRET"), std::string::npos);
        EXPECT_LT(seconds, 2.0);  // a pipe never holds the worker
    }
    auto after = whileMainRuns([&] { return rawHttp(port, get("/records", host)); });
    ASSERT_EQ(after.status, 200);
    for (const char* gone : {"Linked", "Swapped", "Piped"}) EXPECT_EQ(after.body.find(gone), std::string::npos) << gone;
    EXPECT_NE(after.body.find("Kept"), std::string::npos);
    EXPECT_EQ(*files::readFile(outside), kSecret);
    EXPECT_TRUE(fs::exists(kept));
}

TEST(WebSecurity, OnlyTheMachinesOwnHostNamesAreAnswered) {
    WebFixture f;
    std::string recording = f.addRecordingFile("01.01.2026 10:00 - Mine.mp3");
    f.startServer();
    int port = f.port();
    const std::string p = ":" + std::to_string(port);
    const std::string own = hostName();
    auto address = MongooseDaemon::localIPAddress();

    std::vector<std::string> allowed = {"127.0.0.1" + p, "127.0.0.1", "127.0.0.2" + p, "127.1.2.3", "localhost" + p,
                                        "LocalHost", "[::1]" + p, "[::1]", "[0:0:0:0:0:0:0:1]" + p};
    if (!own.empty()) {
        allowed.push_back(own + p);
        allowed.push_back(own + ".local" + p);
    }
    if (address) allowed.push_back(*address + p);
    const std::vector<std::string> refused = {
        "evil.example" + p, "evil.example", "127.0.0.1.evil.example" + p, "localhost.evil.example",
        "127.0.0.1:1",      "127.0.0.1" + p + "0", "[::1", "::1" + p, "127.0.0.1:", "[evil.example]" + p,
        own + ".evil.example", "127.0.0.1.2" + p, "127.0.0.256" + p, "128.0.0.1" + p,
    };

    auto answers = whileMainRuns([&] {
        std::vector<std::pair<std::string, HttpAnswer>> out;
        for (const auto& h : allowed) out.emplace_back(h, rawHttp(port, get("/", h)));
        for (const auto& h : refused) {
            out.emplace_back(h, rawHttp(port, get("/records", h)));
            out.emplace_back(h, rawHttp(port, get("/Documents/01.01.2026%2010%3A00%20-%20Mine.mp3", h)));
            // A rebinding page's posts carry its own origin, which matches its Host.
            out.emplace_back(h, rawHttp(port, post("/records", h, "del=0", "Origin: http://" + h + "\r\n")));
            out.emplace_back(h, rawHttp(port, post("/", h, addStationBody("Evil"), "Origin: http://" + h + "\r\n")));
        }
        return out;
    });
    size_t i = 0;
    for (; i < allowed.size(); ++i) EXPECT_EQ(answers[i].second.status, 200) << answers[i].first;
    for (; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].second.status, 421) << answers[i].first;
        EXPECT_EQ(answers[i].second.body.find("<form"), std::string::npos);
        EXPECT_EQ(answers[i].second.body.find("ID3"), std::string::npos);
    }
    // Nothing was deleted or added.
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_EQ(f.rm->recordingsList().size(), 1u);
    EXPECT_TRUE(f.usm->stationsArray().empty());
}

TEST(WebSecurity, PostsNamingAnotherSiteChangeNothingButGetThePage) {
    WebFixture f;
    f.addRecordingFile("01.01.2026 10:00 - Mine.mp3");
    f.startServer();
    int port = f.port();
    const std::string host = "127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string headers;
        bool applied;
    };
    const std::vector<Case> cases = {
        {"Origin: http://evil.example" + std::string("\r\n"), false},
        {"Origin: null\r\n", false},
        {"Origin: http://" + host + ".evil.example\r\n", false},
        {"Referer: http://evil.example/attack.html\r\n", false},
        {"Referer: http://" + host + ".evil.example/\r\n", false},
        {"Referer: https://" + host + "/\r\n", false},
        {"Origin: http://evil.example\r\nReferer: http://" + host + "/\r\n", false},
        {"Referer: http://" + host + "/\r\n", true},
        {"Referer: http://" + host + "/records\r\n", true},
        {"Origin: http://" + host + "\r\n", true},
        {"", true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.headers);
        size_t stationsBefore = f.usm->stationsArray().size();
        auto page = whileMainRuns([&] {
            return rawHttp(port, post("/", host, addStationBody("Station " + std::to_string(i)), c.headers));
        });
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<form id=\"0\" method=\"POST\">"), std::string::npos);
        EXPECT_EQ(f.usm->stationsArray().size(), stationsBefore + (c.applied ? 1 : 0));
    }
    // The recordings page the same way: a foreign Referer deletes nothing.
    auto records = whileMainRuns([&] {
        return rawHttp(port, post("/records", host, "del=0", "Referer: http://evil.example/\r\n"));
    });
    EXPECT_EQ(records.status, 200);
    EXPECT_EQ(f.rm->recordingsList().size(), 1u);
}

// Requests the library cannot parse are answered by our own fixed 400: no
// byte of the request comes back, neither in the status line (the library's
// own answer put its version field there, line breaks and all) nor in the
// body.
TEST(WebSecurity, RequestsTheLibraryCannotParseGetOurOwnFixed400) {
    WebFixture f;
    f.startServer();
    int port = f.port();
    struct Case {
        std::string request;
        std::string echo;  // request bytes that must not come back
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1garbage\r\nHost: 127.0.0.1\r\n\r\n", "garbage"},
        {"GET / HTTP/1.<script>\r\n\r\n", "<script>"},
        {"GET / HTTP/9.9\r\n\r\n", "9.9"},
        {"GET / FOO/1.1\r\n\r\n", "FOO"},
        {"GET / HTTP/1.1 X-Injected: yes\r\n\r\n", "X-Injected"},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "2.0"},
        {"GARBAGE-LINE\r\n\r\n", "GARBAGE"},
        {"GET /\r\n\r\n", "GET"},
        {"\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\nNoColonHere\r\n\r\n", "NoColon"},
        {"GET relative-uri HTTP/1.1\r\n\r\n", "relative-uri"},
        {"CONNECT evil.example:443 HTTP/1.1\r\n\r\n", "evil.example"},
        {"GET / HTTP/1.1\x01\r\n\r\n", "\x01"},
        {"GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'L') + "\r\n\r\n", "LLLL"},
        {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "-5"},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "abc"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "gzip"},
    };
    auto answers = whileMainRuns([&] {
        std::vector<std::string> out;
        for (const auto& c : cases) out.push_back(rawBytes(port, c.request));
        return out;
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request.substr(0, 60));
        const std::string& got = answers[i];
        size_t headEnd = got.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << got;
        EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 400 Bad Request");
        HttpAnswer a = parseAnswer(got);
        EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8");
        EXPECT_EQ(a.headers["x-content-type-options"], "nosniff");
        EXPECT_EQ(a.headers["connection"], "close");
        EXPECT_EQ(a.body, "400 Bad Request\n");
        if (!cases[i].echo.empty()) { EXPECT_EQ(got.find(cases[i].echo), std::string::npos) << got; }
    }
    // The site still answers.
    EXPECT_EQ(whileMainRuns([&] { return rawHttp(port, get("/", "127.0.0.1")); }).status, 200);
}
