// The playlist reader: the three forms with the oddities servers send, and
// the address rules, fetched from the loopback stream server.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/PlaylistParser.h"
#include "platform/foundation/Url.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {
using Opt = std::optional<std::string>;
// One row of the three text-parser tests. These hand the text straight to a parser, so they need
// no server. An expected std::nullopt means that the parser has to report no address at all, not
// an empty string.
struct Case {
    const char* name;
    std::string text;
    Opt expected;
};
}  // namespace

TEST(PlaylistReader, M3uTakesTheFirstHttpOrMmsLine) {
    // The lone-CR row only works if \r by itself ends a line. Split at \n alone, that text would
    // be a single line starting with # and give nothing. In the byte-order mark rows the \xBF
    // escape ends because the next character is no hex digit; a text starting with 0-9 or a-f
    // would need a split literal there.
    Case cases[] = {
        {"extm3u with comment", "#EXTM3U\n# a comment\n#EXTINF:-1,Radio\nhttp://a.example/live\nhttp://b.example/\n",
         "http://a.example/live"},
        {"only https", "#EXTM3U\nhttps://a.example/live\n", std::nullopt},
        {"mms line", "mms://a.example/live\n", "mms://a.example/live"},
        {"capital scheme skipped", "HTTP://a.example/x\nhttp://b.example/y", "http://b.example/y"},
        {"cr only line ends", "#EXTM3U\r#EXTINF:-1,x\rhttp://a.example/cr\r", "http://a.example/cr"},
        {"crlf and spaces", "  \r\n   http://a.example/sp   \r\n", "http://a.example/sp"},
        {"byte-order mark, no final newline", "\xEF\xBB\xBFhttp://a.example/bom", "http://a.example/bom"},
        {"line that is no address", "http://a b/c\nhttp://a.example/ok\n", "http://a.example/ok"},
        {"empty", "", std::nullopt},
    };
    // EXPECT rather than ASSERT, so that a failing row is named and the rows after it still run.
    for (const auto& c : cases) EXPECT_EQ(PlaylistParser::parseM3UText(c.text), c.expected) << c.name;
}

// The key is matched by case, so "file1=" is no entry. An entry without "=" or with an unusable
// address doesn't end the search: the next File line is tried. NumberOfEntries isn't needed.
TEST(PlaylistReader, PlsTakesTheFirstFileEntry) {
    // 65535 is the highest port there is, so 65536 is the first value that must be refused.
    Case cases[] = {
        {"two entries", "[playlist]\nNumberOfEntries=2\nFile1=http://a.example/1\nTitle1=One\nFile2=http://a.example/2\n",
         "http://a.example/1"},
        {"no NumberOfEntries", "[playlist]\nFile1=http://a.example/1\n", "http://a.example/1"},
        {"File line without =", "[playlist]\nFile1 http://x\nFile2=http://a.example/2\n", "http://a.example/2"},
        {"entry with spaces around", "[playlist]\n   File1=http://a.example/sp   \n", "http://a.example/sp"},
        {"cr only", "[playlist]\rFile1=http://a.example/cr\rLength1=-1\r", "http://a.example/cr"},
        {"byte-order mark", "\xEF\xBB\xBF[playlist]\nFile1=http://a.example/bom", "http://a.example/bom"},
        {"lower-case file", "[playlist]\nfile1=http://a.example/1\n", std::nullopt},
        {"value is no address", "File1=http://a b\n", std::nullopt},
        // A bracket in the port once passed the address check and then threw
        // while the port was read, on the play request's thread.
        {"entry with a bracket in the port", "[playlist]\nFile1=http://a:]1/\nFile2=http://a.example/2\n",
         "http://a.example/2"},
        {"entry with too large a port", "File1=http://a.example:65536/\n", std::nullopt},
        {"no entries", "[playlist]\nTitle1=x\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PlaylistParser::parsePLSText(c.text), c.expected) << c.name;
}

// The document has to be well formed to its end. In the row without a closing playlist tag a good
// location has already been read, yet the result is none, so a location can't be returned as soon
// as it is seen.
TEST(PlaylistReader, XspfTakesTheFirstLocation) {
    Case cases[] = {
        {"two tracks",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
         "<trackList><track><location>http://a.example/1</location></track>"
         "<track><location>http://a.example/2</location></track></trackList></playlist>",
         "http://a.example/1"},
        {"entity in the address",
         "<playlist><trackList><track><location>http://a.example/x?a=1&amp;b=2</location></track></trackList></playlist>",
         "http://a.example/x?a=1&b=2"},
        {"byte-order mark, no final newline",
         "\xEF\xBB\xBF<playlist><trackList><track><location>http://a.example/bom</location></track></trackList></playlist>",
         "http://a.example/bom"},
        {"malformed after a location",
         "<playlist><trackList><track><location>http://a.example/1</location></track></trackList>", std::nullopt},
        {"no location", "<playlist><trackList><track><title>x</title></track></trackList></playlist>", std::nullopt},
        {"not xml", "http://a.example/1", std::nullopt},
    };
    // The last row fails to parse, which is what gives the extra parse after the loop its meaning.
    // Keep a failing row last.
    for (const auto& c : cases) EXPECT_EQ(PlaylistParser::parseXSPFText(c.text), c.expected) << c.name;
    // A failed parse leaves nothing behind for the next one.
    EXPECT_EQ(PlaylistParser::parseXSPFText("<playlist><location>http://a.example/z</location></playlist>"),
              Opt("http://a.example/z"));
}

// Only the last path component counts. The query and fragment are cut off first, so
// "list.pls?sid=1" is a PLS while "x?file=a.pls" and "dir.m3u/stream" are no playlists.
TEST(PlaylistReader, FormIsToldByTheExactExtensionOfThePath) {
    struct E {
        const char* url;
        bool m3u, pls, xspf;
    } cases[] = {
        {"http://h/list.m3u", true, false, false},
        {"http://h/list.pls?sid=1", false, true, false},
        {"http://h/list.xspf#x", false, false, true},
        {"http://h/list.PLS", false, false, false},
        {"http://h/list.M3U", false, false, false},
        {"http://h/pls", false, false, false},
        {"http://h/dir.m3u/stream", false, false, false},
        {"http://h/x?file=a.pls", false, false, false},
    };
    // Each address goes through all three checks, so one claimed by a second form fails too.
    for (const auto& c : cases) {
        EXPECT_EQ(PlaylistParser::checkURLForM3U(c.url), c.m3u) << c.url;
        EXPECT_EQ(PlaylistParser::checkURLForPLS(c.url), c.pls) << c.url;
        EXPECT_EQ(PlaylistParser::checkURLForXSPF(c.url), c.xspf) << c.url;
    }
    // An address of no playlist form is its own result; none is kept for a playlist that yielded
    // no address.
    EXPECT_EQ(PlaylistParser::checkAndParse("http://h/list.PLS"), Opt("http://h/list.PLS"));
    EXPECT_EQ(PlaylistParser::checkAndParse("http://h/stream.mp3"), Opt("http://h/stream.mp3"));
    // Addresses whose authority does not parse are looked at, never thrown at.
    for (const char* odd : {"http://a:]1/", "http://user:pw@host:]000/path/list.m#frag", "http://[::1/x"}) {
        // The inner check compares the result, while the outer one turns an exception into a
        // failure that names the address and lets the loop go on.
        EXPECT_NO_THROW(EXPECT_EQ(PlaylistParser::checkAndParse(odd), Opt(odd))) << odd;
    }
    // The same broken authority, but this path ends in .pls. It is therefore treated as a
    // playlist, can't be fetched and gives none instead of the address itself.
    EXPECT_NO_THROW(EXPECT_EQ(PlaylistParser::checkAndParse("http://a:]1/list.pls"), std::nullopt));
}

TEST(PlaylistReader, FetchesEachFormFromTheServer) {
    TempDir dir;
    // Declared after the folder, so it is destroyed first and the folder outlives the server using
    // it.
    StreamServer server(dir.path());
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(PlaylistParser::checkAndParse(server.textUrl("#EXTM3U\nhttp://s.example/m3u\n", "audio/x-mpegurl", "/a.m3u")),
              Opt("http://s.example/m3u"));
    EXPECT_EQ(PlaylistParser::checkAndParse(server.textUrl("[playlist]\nFile1=http://s.example/pls\n", "audio/x-scpls", "/a.pls")),
              Opt("http://s.example/pls"));
    EXPECT_EQ(PlaylistParser::checkAndParse(
                  server.textUrl("<playlist><trackList><track><location>http://s.example/xspf</location></track></trackList></playlist>",
                                 "application/xspf+xml", "/a.xspf")),
              Opt("http://s.example/xspf"));
    // A fetch failure (404, nothing listening) gives none.
    EXPECT_EQ(PlaylistParser::checkAndParse(server.url("/status/404/a.pls")), std::nullopt);
    // The playlist extension matters here: without it the address would come back unchanged and no
    // fetch would be tried.
    EXPECT_EQ(PlaylistParser::checkAndParse("http://127.0.0.1:1/a.m3u"), std::nullopt);
}

TEST(PlaylistReader, XspfExternalEntityIsNeitherFetchedNorExpanded) {
    TempDir dir;
    // The content is itself a valid http address. If the entity were expanded, it would be
    // accepted as the first location and show up in the result.
    dir.write("secret.txt", "http://evil.example/stolen");
    StreamServer server(dir.path());
    ASSERT_TRUE(server.ok());
    // The entity points at this test's own server, so a fetch could succeed and would be counted.
    // The first location holds nothing but the entity; left unexpanded it gives no address, and
    // the second track is taken.
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE playlist [<!ENTITY xxe SYSTEM \"" +
                      server.url("/media/secret.txt") + "\">]>\n"
                      "<playlist><trackList><track><location>&xxe;</location></track>"
                      "<track><location>http://s.example/real</location></track></trackList></playlist>";
    Opt got = PlaylistParser::checkAndParse(server.textUrl(doc, "application/xspf+xml", "/x.xspf"));
    // Implied by the next check, but a failure here says directly that the entity was expanded.
    EXPECT_NE(got, Opt("http://evil.example/stolen"));
    EXPECT_EQ(got, Opt("http://s.example/real"));
    // The result alone can't show this: a parser could fetch the file and then drop its text.
    EXPECT_EQ(server.requestCount("/media/secret.txt"), 0);
}
