// Checks every request gets before it is routed: a path holding an encoded
// NUL is not found (never cut short at it, which would serve another file),
// while percent-encoded names of real files are served as before; and a
// request whose Content-Length values disagree is refused before its body
// is read or its page acts, as is one whose header fields fill the table
// the library keeps (the rest, a second Content-Length among them, are
// dropped unseen).
#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "platform/foundation/Files.h"
#include "web/WebText.h"

using namespace kvn;
using namespace kvn::test;

namespace {

const std::string kNotFound = "404 Not Found\n";
const std::string kBadRequest = "400 Bad Request\n";
const std::string kTooManyFields = "431 Request Header Fields Too Large\n";
const std::string kNul(1, '\0');

std::string addStationBody(const std::string& name) {
    return "action=save&id=0&stname=" + web::encodePathSegments(name) +
           "&stadress1=http%3A%2F%2Fs.example%2Fa.mp3&stbitrate1=128";
}

}  // namespace

TEST(WebRequestChecks, AnEncodedNulInAPathIsNotFoundAndEncodedNamesStillServe) {
    WebFixture f;
    std::string radio = *files::readFile(f.addRecordingFile("01.01.2026 10:00 - Radio.mp3"));
    f.addRecordingFile("01.01.2026 10:01 - Радио.mp3");
    f.addRecordingFile("01.01.2026 10:02 - A+B.mp3");
    f.addRecordingFile("01.01.2026 10:03 - 100%.mp3");
    std::string web = f.webFolder();
    files::writeFileAtomically(web + "/a+b.txt", "plus");
    std::string css = *files::readFile(web + "/style.css");
    f.startServer();
    ASSERT_EQ(f.rm->recordingsList().size(), 4u);
    int port = f.port();

    const std::string w = "/Kalvetrin.app/web/";
    const std::string r = "/Documents/01.01.2026%2010%3A00%20-%20Radio.mp3";
    struct Case {
        std::string method;
        std::string target;  // sent exactly as written
        int status;
        std::string body;  // exact body expected for GET; "" = not checked
    };
    const std::vector<Case> cases = {
        // An encoded NUL: refused wherever it is, never cut at.
        {"GET", r + "%00.txt", 404, kNotFound},
        {"HEAD", r + "%00.txt", 404, ""},
        {"GET", r + "%00", 404, kNotFound},
        {"GET", "/Documents/%00", 404, kNotFound},
        {"GET", "/Documents/%00" + r.substr(11), 404, kNotFound},
        {"GET", w + "style.css%00", 404, kNotFound},
        {"GET", w + "style.css%00.png", 404, kNotFound},
        {"GET", w + "%00", 404, kNotFound},
        {"GET", "/%00", 404, kNotFound},
        {"GET", "/%00/", 404, kNotFound},
        {"HEAD", "/%00", 404, ""},
        {"GET", "/records%00", 404, kNotFound},
        {"GET", "/records%00.html", 404, kNotFound},
        // The query is no part of the path.
        {"GET", "/records?%00", 200, ""},
        // Encoded names of real files, decoded as before: '+' is itself,
        // hex digits of either case, a bad escape stays as sent.
        {"GET", r, 200, radio},
        {"HEAD", r, 200, ""},
        {"GET", "/Documents/01.01.2026%2010%3A01%20-%20%D0%A0%D0%B0%D0%B4%D0%B8%D0%BE.mp3", 200, radio},
        {"GET", "/Documents/01.01.2026%2010%3a01%20-%20%d0%a0%d0%b0%d0%b4%d0%b8%d0%be.mp3", 200, radio},
        {"GET", "/Documents/01.01.2026%2010%3A02%20-%20A+B.mp3", 200, radio},
        {"GET", "/Documents/01.01.2026%2010%3A02%20-%20A%2BB.mp3", 200, radio},
        {"GET", "/Documents/01.01.2026%2010%3A02%20-%20A%20B.mp3", 404, kNotFound},
        {"GET", "/Documents/01.01.2026%2010%3A03%20-%20100%25.mp3", 200, radio},
        {"GET", "/Documents/01.01.2026%2010%3A03%20-%20100%.mp3", 200, radio},
        {"GET", w + "%73tyle.css", 200, css},
        {"GET", w + "a+b.txt", 200, "plus"},
        {"GET", w + "a%2Bb.txt", 200, "plus"},
        {"GET", w + "style.css%", 404, kNotFound},
        {"GET", w + "style.css%2", 404, kNotFound},
        {"GET", "/%72ecords", 200, ""},
        // Encoded dot segments stay refused.
        {"GET", w + "%2e%2e/Info.plist", 404, kNotFound},
        {"GET", w + "%2e%2e%2f%2e%2e%2fhome%2fDocuments%2fuserstations.plist", 404, kNotFound},
        {"GET", w + "images/%2e/dot.gif", 404, kNotFound},
        {"GET", "/Documents/%2e%2e%2fbundle%2fInfo.plist", 404, kNotFound},
        {"GET", "/Documents/%2e%2e", 404, kNotFound},
        {"GET", "/%2e%2e/records", 404, kNotFound},
        // A raw NUL in the request line stays the library's (our) 400.
        {"GET", r + kNul + ".txt", 400, kBadRequest},
        {"GET", "/records" + kNul, 400, kBadRequest},
    };
    auto answers = whileMainRuns([&] {
        std::vector<HttpAnswer> out;
        for (const auto& c : cases)
            out.push_back(rawHttp(port, c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        return out;
    });
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& a = answers[i];
        SCOPED_TRACE(c.method + " " + c.target);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.status, c.status);
        if (!c.body.empty()) {
            EXPECT_TRUE(a.body == c.body) << a.body.size() << " bytes";
        }
        if (c.method == "HEAD") {
            EXPECT_EQ(a.body, "");
        }
        if (c.status == 200 && c.body.empty() && c.method == "GET") {
            EXPECT_NE(a.headers.at("content-type").find("text/html"), std::string::npos);
        }
    }

    // A page path with an encoded NUL acts on nothing.
    const std::string host = "127.0.0.1:" + std::to_string(port);
    struct Post {
        std::string target;
        std::string body;
    };
    const std::vector<Post> posts = {{"/%00", addStationBody("Cut")}, {"/records%00", "del=0"}};
    for (const auto& p : posts) {
        SCOPED_TRACE(p.target);
        auto a = whileMainRuns([&] {
            return rawHttp(port, "POST " + p.target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     std::to_string(p.body.size()) + "\r\n\r\n" + p.body);
        });
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.body, kNotFound);
    }
    EXPECT_TRUE(f.usm->stationsArray().empty());
    EXPECT_EQ(f.rm->recordingsList().size(), 4u);
}

TEST(WebRequestChecks, ContentLengthsThatDisagreeAreRefusedBeforeAnythingHappens) {
    WebFixture f;
    std::string web = f.webFolder();
    std::string css = *files::readFile(web + "/style.css");
    f.startServer();
    int port = f.port();
    const std::string w = "/Kalvetrin.app/web/";

    struct Case {
        std::string method;
        std::string target;
        // The Content-Length fields' values; "%" stands for the body's length.
        std::vector<std::string> lengths;
        // Header fields in all (Host and Content-Type counted), made up with
        // X-n fields sent before the Content-Length ones; 0: none added.
        size_t fields;
        int status;
    };
    // The library keeps 64 fields: a request filling them all may have lost
    // some, however many it sent.
    const std::vector<Case> cases = {
        {"POST", "/", {"%", "%2"}, 0, 400},
        {"POST", "/", {"%2", "%"}, 0, 400},
        {"POST", "/", {"%, %2"}, 0, 400},
        {"POST", "/", {"%2, %"}, 0, 400},
        {"POST", "/", {"%", "%, %2"}, 0, 400},
        {"POST", "/", {"+%"}, 0, 400},
        {"POST", "/", {"%x"}, 0, 400},
        {"POST", "/", {"%,"}, 0, 400},
        {"POST", "/", {"-5"}, 0, 400},  // the library's own refusal
        {"POST", "/", {"%"}, 64, 431},
        {"POST", "/", {"%", "%2"}, 64, 431},
        {"POST", "/", {"%", "%2"}, 70, 431},  // both lengths dropped by the library
        {"POST", "/", {"%"}, 63, 200},
        {"POST", "/", {"%", "%"}, 0, 200},
        {"POST", "/", {"%, %"}, 0, 200},
        {"POST", "/", {"%,0%"}, 0, 200},
        {"POST", "/", {"%"}, 0, 200},
        {"GET", w + "style.css", {"%", "%2"}, 0, 400},
        {"GET", w + "style.css", {"%, %2"}, 0, 400},
        {"GET", w + "style.css", {"%"}, 64, 431},
        {"GET", w + "style.css", {"%"}, 1000, 431},
        {"HEAD", w + "style.css", {"%"}, 64, 431},
        {"GET", w + "style.css", {"%"}, 63, 200},
        {"GET", w + "style.css", {"%", "%"}, 0, 200},
        {"GET", w + "style.css", {"%, %"}, 0, 200},
        {"GET", w + "style.css", {"%"}, 0, 200},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        bool page = c.method == "POST";
        std::string body = page ? addStationBody("Station " + std::to_string(i)) : "abc";
        std::string headers = "Host: 127.0.0.1\r\n";
        if (page) headers += "Content-Type: application/x-www-form-urlencoded\r\n";
        size_t sent = (page ? 2 : 1) + c.lengths.size();
        ASSERT_TRUE(c.fields == 0 || c.fields >= sent);
        for (size_t n = 1; sent < c.fields; ++n, ++sent) headers += "X-" + std::to_string(n) + ": x\r\n";
        for (std::string v : c.lengths) {
            for (size_t at; (at = v.find('%')) != std::string::npos;) {
                bool more = at + 1 < v.size() && v[at + 1] == '2';
                v.replace(at, more ? 2 : 1, std::to_string(body.size() + (more ? 2 : 0)));
            }
            headers += "Content-Length: " + v + "\r\n";
        }
        SCOPED_TRACE(c.method + " " + c.target + " with " + std::to_string(sent) + " fields\n" +
                     headers.substr(headers.find("Content-Length")));
        size_t stationsBefore = f.usm->stationsArray().size();
        auto a = whileMainRuns([&] {
            return rawHttp(port, c.method + " " + c.target + " HTTP/1.1\r\n" + headers + "\r\n" + body);
        });
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(a.body, c.method == "HEAD" ? "" : c.status == 400 ? kBadRequest : kTooManyFields);
            EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8");
            EXPECT_EQ(a.headers["connection"], "close");
        } else if (page) {
            EXPECT_NE(a.body.find("<form id=\"0\" method=\"POST\">"), std::string::npos);
        } else {
            EXPECT_TRUE(a.body == css);
        }
        EXPECT_EQ(f.usm->stationsArray().size(), stationsBefore + (page && c.status == 200 ? 1 : 0));
    }
}
