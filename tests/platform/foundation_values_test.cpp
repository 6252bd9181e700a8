// Property lists, JSON, URLs and the small text helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "support/TempDir.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Utf8.h"
#include "platform/foundation/Value.h"

using namespace kvn;

namespace {
// Builds the value that the round-trip, broken-text and file tests share, so a new entry here
// reaches all three. It has no null entry, and the entries are chosen at the edges where a writer
// or reader would lose something.
Value everyKind() {
    Dict d;
    d["string"] = "Радио «Ретро» <b>&amp; \"quoted\"</b> ]]>";
    // Holds an entity-like &amp; as plain text. The writer has to escape its ampersand again, or
    // the reader would hand back a lone & and the comparison with the original would fail.
    d["empty"] = "";
    d["int"] = 42;
    d["negative"] = -7;
    // This is 2^53 + 1, the first whole number a double cannot hold. An integer that passed
    // through a double on its way would come back as 9007199254740992.
    d["big"] = static_cast<long long>(9007199254740993LL);
    // The magnitude of INT64_MIN is one more than INT64_MAX, so a reader that parsed the digits
    // first and negated afterwards would overflow on it.
    d["min"] = static_cast<long long>(INT64_MIN);
    d["max"] = static_cast<long long>(INT64_MAX);
    d["real"] = 3.25;
    // Printed with a fixed number of decimals this would turn into zero; it survives only if the
    // exponent is written too.
    d["tiny"] = 1e-300;
    d["tenth"] = 0.1;
    d["negReal"] = -123456.789;
    d["yes"] = true;
    d["no"] = false;
    d["date"] = Date{1797415200};   // 2026-12-16T10:00:00Z
    // The zero byte and the bytes above 0x7F show that data is carried by length and as raw bytes,
    // not as text.
    d["data"] = Data{0, 1, 2, 0xFF, 0x80, 'a'};
    d["emptyData"] = Data{};
    d["array"] = Array{Value(1), Value("two"), Value(Array{}), Value(Dict{})};
    d["nested"] = Dict{{"inner", Dict{{"deep", Array{Value(true)}}}}};
    d["unknownKeyFromANewerVersion"] = "kept";
    return d;
}
}  // namespace

// Compares the whole tree at once, so a changed kind, a lost key or a rounded number in any entry
// fails here.
TEST(PropertyList, EveryKindRoundTrips) {
    Value v = everyKind();
    std::string xml = plist::write(v);
    auto back = plist::parse(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
}

TEST(PropertyList, WritesTheStandardFormAndEscapesMarkup) {
    // The markup characters stand in a key as well as in a value, because both are escaped. Each
    // check below searches for a fragment, so the order of keys and the indentation are left free.
    std::string xml = plist::write(Dict{{"k<&>", "a<b>&\"c\""}, {"date", Date{1797415200}}, {"n", -5}});
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos);
    EXPECT_NE(xml.find("<key>k&lt;&amp;&gt;</key>"), std::string::npos);
    EXPECT_NE(xml.find("a&lt;b&gt;&amp;&quot;c&quot;"), std::string::npos);
    EXPECT_NE(xml.find("<date>2026-12-16T10:00:00Z</date>"), std::string::npos);
    EXPECT_NE(xml.find("<integer>-5</integer>"), std::string::npos);
}

// Whole seconds keep the standard form; a fraction read from a file is
// written back, so saving a file that was read changes none of its dates.
TEST(PropertyList, DatesKeepTheirFractionOfASecond) {
    // A null text means the spelling is not pinned and only the round trip counts. For -0.5 the
    // whole second is rounded down, not towards zero: -1 + 0.5 gives 23:59:59 on the day before
    // the epoch, with .5 behind it.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {1797415200, "2026-12-16T10:00:00Z"},
        {1797415200.25, "2026-12-16T10:00:00.25Z"},
        {1797415200.1, nullptr},     // a fraction with no short binary form
        {-0.5, "1969-12-31T23:59:59.5Z"},
        {1e-300, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::string xml = plist::write(Dict{{"d", Date{c.seconds}}});
        if (c.text) {
            EXPECT_NE(xml.find(std::string("<date>") + c.text + "</date>"), std::string::npos) << xml;
        }
        auto back = plist::parse(xml);
        ASSERT_TRUE(back);
        // The lookup is tested before isDate is called on its result, since find gives a null
        // pointer for a key that is absent.
        ASSERT_TRUE(back->find("d") && back->find("d")->isDate());
        // Exact equality is intended, not a tolerance: 1797415200.1 has to be written with enough
        // digits to read back as the very same double.
        EXPECT_EQ(back->find("d")->asDate().secondsSince1970, c.seconds);
    }
}

TEST(PropertyList, ReadsFilesOtherWritersProduce) {
    // Unlike the writer's own output, this text has a DOCTYPE, self-closed elements, base64 broken
    // over indented lines, a hexadecimal integer and a numeric character reference. All of them
    // have to be read.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>a</key>
	<string/>
	<key>b</key>
	<data>
	AAEC
	/w==
	</data>
	<key>c</key><integer>0x10</integer>
	<key>d</key><real>-2</real>
	<key>e</key><array/>
	<key>f</key><string>x &#1071; &lt;</string>
</dict>
</plist>)";
    auto v = plist::parse(xml);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("a")->asString(), "");
    // Line breaks and tabs inside the base64 are skipped: AAEC gives 0, 1, 2 and /w== gives the
    // single byte 0xFF.
    EXPECT_EQ(v->find("b")->asData(), (Data{0, 1, 2, 0xFF}));
    EXPECT_EQ(v->find("c")->asInt(), 16);
    // The element decides the kind, not the spelling: -2 has no decimal point but is read as a
    // real.
    EXPECT_EQ(v->find("d")->asReal(), -2.0);
    EXPECT_TRUE(v->find("e")->asArray().empty());
    // The reference is decimal, 1071 = 0x42F, which is the Cyrillic letter Я.
    EXPECT_EQ(v->find("f")->asString(), "x Я <");
}

TEST(PropertyList, BrokenTextReadsAsNone) {
    std::string good = plist::write(everyKind());
    // Each text must give none rather than a partial value. A document that declares its own
    // entity is refused, although a plain DOCTYPE is accepted in the test above. The last entry is
    // a long run of opening brackets, which must fail without exhausting the parser.
    const std::vector<std::string> bad = {
        "",
        "garbage",
        good.substr(0, good.size() / 2),                              // truncated
        "<plist><dict><key>a</key></dict></plist>",                   // key without value
        "<plist><dict><string>x</string></dict></plist>",             // value without key
        "<plist><integer>12abc</integer></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><string>a</string><string>b</string></plist>",        // two roots
        "<plist><blob/></plist>",
        "<!DOCTYPE p [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>",
        std::string(100000, '<'),
    };
    // The message is cut to 60 characters so that a failure on the 100000-character entry does not
    // flood the log.
    for (const auto& text : bad) EXPECT_FALSE(plist::parse(text)) << text.substr(0, 60);
}

TEST(PropertyList, FilesWriteAtomicallyAndCorruptFilesReadAsNone) {
    test::TempDir dir;
    std::string path = dir.file("settings.plist");
    EXPECT_FALSE(plist::readFile(path));   // missing
    ASSERT_TRUE(plist::writeFile(path, everyKind()));
    auto back = plist::readFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, everyKind());
    // The complete listing is compared, so this has to come before the two damaged files are added
    // to the same directory.
    EXPECT_EQ(files::listDirectory(dir.path()), std::vector<std::string>{"settings.plist"});   // no temp file left

    std::string text = *files::readFile(path);
    // All but the last 20 characters are intact, yet the result must be none and not the entries
    // that could still be read.
    dir.write("truncated.plist", text.substr(0, text.size() - 20));
    EXPECT_FALSE(plist::readFile(dir.file("truncated.plist")));
    // The length is given explicitly, 8 characters of header plus 4 bytes, because the zero byte
    // would otherwise end the string early.
    dir.write("binary.plist", std::string("bplist00\x01\x02\x00\xff", 12));
    EXPECT_FALSE(plist::readFile(dir.file("binary.plist")));
}

TEST(PropertyList, TextThatXmlCannotHoldStillWritesAReadableFile) {
    // Invalid UTF-8 and control bytes must not make the whole file unreadable.
    Dict d{{"bad", std::string("ok\x01\xC3(\xFF", 6)}, {"cr", "a\r\nb"}, {"other", 5}};
    auto back = plist::parse(plist::write(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("other")->asInt(), 5);
    // XML parsers turn a literal CR LF into a single LF, so the carriage return comes back only if
    // the writer puts it down in a form that escapes this, such as a character reference.
    EXPECT_EQ(back->find("cr")->asString(), "a\r\nb");
    // Only validity is asked for here; the exact replacement text is pinned by the next test.
    EXPECT_TRUE(utf8::isValid(back->find("bad")->asString()));
}

// Every code point XML 1.0 forbids (controls but tab/LF/CR, U+FFFE, U+FFFF)
// is dropped from values and keys alike, so whatever the writer emits reads
// back; what XML can carry survives unchanged.
TEST(PropertyList, ForbiddenCodePointsAreDroppedAndTheFileReadsBack) {
    struct Case { std::string in, out; };
    // Two different repairs meet here. A well-formed but forbidden character vanishes, while bytes
    // that are not UTF-8 are replaced one by one: ED A0 80 becomes three U+FFFD. Some literals are
    // split, as in "\xBE" "b", because a hex escape would otherwise swallow the following b as
    // another digit.
    const Case cases[] = {
        {"a\xEF\xBF\xBE" "b", "ab"},                  // U+FFFE
        {"a\xEF\xBF\xBF" "b", "ab"},                  // U+FFFF
        {"\x01\x02\x08\x0B\x0C\x1F" "x", "x"},        // C0 controls
        {std::string("n\0ul", 4), "nul"},
        {"t\tl\nc\r", "t\tl\nc\r"},                  // the three XML allows
        {"\xEF\xBF\xBD\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBC"},   // U+FFFD, U+FFFC stay
        {"\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xEE\x80\x80\xF4\x8F\xBF\xBF"},   // U+E000, U+10FFFF
        {"\x7F\xC2\x80\xC2\x9F", "\x7F\xC2\x80\xC2\x9F"},   // DEL and C1 controls are legal XML 1.0
        {"s\xED\xA0\x80" "e", "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "e"},   // an encoded surrogate is no UTF-8
        {"\xEF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The same text is used as a value, as part of a key and inside an array, and the last
        // entry shows that what follows it is still readable.
        Dict d{{"v", c.in}, {"k" + c.in, 1}, {"arr", Array{Value(c.in)}}, {"after", "kept"}};
        std::string xml = plist::write(d);
        auto back = plist::parse(xml);
        ASSERT_TRUE(back) << xml;
        EXPECT_EQ(back->find("v")->asString(), c.out);
        EXPECT_EQ(back->find("arr")->asArray().at(0).asString(), c.out);
        // The key is looked up by its repaired form, so keys and values have to be repaired by the
        // same rules.
        ASSERT_NE(back->find("k" + c.out), nullptr) << xml;
        EXPECT_EQ(back->find("k" + c.out)->asInt(), 1);
        EXPECT_EQ(back->find("after")->asString(), "kept");
        // Written a second time, it is the same file: nothing more to drop.
        EXPECT_EQ(plist::write(*back), plist::write(*plist::parse(plist::write(*back))));
    }
    // A key made only of forbidden characters becomes the empty key.
    auto back = plist::parse(plist::write(Dict{{"\xEF\xBF\xBF", "x"}}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("")->asString(), "x");
}

TEST(Json, ParsesEveryKindOrFailsCleanly) {
    // The kind is compared only for rows that parse; the others leave it value-initialised.
    struct Case { std::string text; bool parses; Value::Kind kind; };
    // The spelling of a number decides its kind: 5 is an Int, but 1e3 is a Real although its value
    // is whole.
    const std::vector<Case> cases = {
        {"[]", true, Value::Kind::Array},
        {"{}", true, Value::Kind::Dict},
        {"5", true, Value::Kind::Int},
        {"-5", true, Value::Kind::Int},
        {"5.5", true, Value::Kind::Real},
        {"1e3", true, Value::Kind::Real},
        {"null", true, Value::Kind::Null},
        {"true", true, Value::Kind::Bool},
        {"\"Привет\"", true, Value::Kind::String},
        {"", false, {}},
        {"<html><body>502 Bad Gateway</body></html>", false, {}},
        {"{\"a\":", false, {}},
        {"[1,]", false, {}},
        {"\"\xC3(\"", false, {}},            // invalid UTF-8 inside a string
        {"[\"\xFF\xFE\"]", false, {}},
        {std::string(10000, '['), false, {}},   // nesting far past any real reply
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        EXPECT_EQ(bool(v), c.parses) << c.text.substr(0, 40);
        // Both conditions are needed: a row that wrongly failed has no value to look into, and one
        // that wrongly parsed has no meaningful kind to compare with.
        if (v && c.parses) { EXPECT_EQ(v->kind(), c.kind) << c.text; }
    }
}

TEST(Json, KeepsNumbersAndWritesCompactly) {
    auto v = json::parse(R"({"id": 9007199254740993, "neg": -12, "f": 0.5, "s": "a\"b", "l": [1, {"x": null}]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("id")->asInt(), 9007199254740993LL);
    EXPECT_EQ(v->find("neg")->asInt(), -12);
    EXPECT_EQ(v->find("f")->asReal(), 0.5);
    // Keys come out sorted, not in the order they were read, so equal values give equal text.
    EXPECT_EQ(json::write(*v), R"({"f":0.5,"id":9007199254740993,"l":[1,{"x":null}],"neg":-12,"s":"a\"b"})");
    // JSON has no data or date kind, so data is written as base64 text and a date as its seconds
    // since 1970. Read again, they would be a String and a Real.
    EXPECT_EQ(json::write(Dict{{"d", Data{1, 2, 3}}, {"t", Date{12.5}}}), R"({"d":"AQID","t":12.5})");
    // Invalid UTF-8 in a value is replaced, not thrown.
    EXPECT_FALSE(json::write(Value(std::string("\xFF"))).empty());
}

TEST(Value, LenientReadings) {
    // Text is read as a number for as long as it looks like one, after leading spaces; the rest is
    // ignored, and text with no leading number gives 0.
    EXPECT_EQ(Value("128k").intValue(), 128);
    EXPECT_EQ(Value("  -3x").intValue(), -3);
    EXPECT_EQ(Value("abc").intValue(), 0);
    EXPECT_EQ(Value(2.9).intValue(), 2);
    EXPECT_EQ(Value(true).intValue(), 1);
    EXPECT_EQ(Value(Array{}).intValue(), 0);
    EXPECT_DOUBLE_EQ(Value("2.5 MB").doubleValue(), 2.5);
    // The sign, a missing leading zero and the exponent are all understood: -.5e1 is -0.5 * 10 =
    // -5.
    EXPECT_DOUBLE_EQ(Value(" -.5e1x").doubleValue(), -5);
    // The C library's strtod would accept both nan and 0x10. Here neither counts as a number,
    // although the property list reader does take 0x10 in an integer element.
    EXPECT_EQ(Value("nan").doubleValue(), 0);
    EXPECT_EQ(Value("0x10").doubleValue(), 0);
    EXPECT_TRUE(Value("YES").boolValue());
    EXPECT_TRUE(Value("1").boolValue());
    EXPECT_FALSE(Value("0").boolValue());
    EXPECT_FALSE(Value("no").boolValue());
    // There is no conversion to text: a number gives none, not "5".
    EXPECT_FALSE(Value(5).stringValue());
    EXPECT_EQ(Value("x").stringValue(), "x");
    EXPECT_EQ(Value(5).find("k"), nullptr);
    EXPECT_EQ(Value(size_t(7)).asInt(), 7);
    // An unsigned value too large for the signed type is held at the maximum; a plain cast of 2^64
    // - 1 would give -1.
    EXPECT_EQ(Value(~0ULL).asInt(), INT64_MAX);
}

TEST(Url, IsAddressFollowsTheUriCharacterRules) {
    struct Case { const char* text; bool ok; };
    // No scheme is required, so a bare word or a relative path passes. A percent sign must be
    // followed by two hex digits, a second # is refused, and a host outside ASCII has to be
    // encoded beforehand.
    const Case cases[] = {
        {"word", true},
        {"http://example.com/a/b.pls?x=1&y=2#top", true},
        {"http://user:pw@radio.example:8000/live", true},
        {"mms://media.example/stream", true},
        {"http://[::1]:8000/", true},
        {"relative/path.m3u", true},
        {"a%20b", true},
        {"", false},
        {"two words", false},
        {"http://example.com/a b", false},
        {"say\"hi\"", false},
        {"<tag>", false},
        {"{x}", false},
        {"a|b", false},
        {"back\\slash", false},
        {"caret^", false},
        {"tick`", false},
        {"http://пример.рф/", false},
        {"100%", false},
        {"%zz", false},
        {"%4", false},
        {"a#b#c", false},
        {"http://host:80x/", false},
        {"tab\there", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Url::isAddress(c.text), c.ok) << c.text;
}

TEST(Url, ParsesItsParts) {
    // Scheme and host are lowered because their case carries no meaning, while the path keeps its
    // case. Only pathExtension lowers what it returns, so MP3 can be compared as mp3.
    auto u = Url::parse("HTTP://me@Radio.Example:8000/live/stream.MP3?q=1#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "http");
    EXPECT_EQ(u->user, "me");
    EXPECT_EQ(u->host, "radio.example");
    EXPECT_EQ(u->port, 8000);
    EXPECT_EQ(u->path, "/live/stream.MP3");
    EXPECT_EQ(u->query, "q=1");
    EXPECT_EQ(u->fragment, "frag");
    EXPECT_EQ(u->pathExtension(), "mp3");

    auto m = Url::parse("mms://wm.example/radio");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->scheme, "mms");
    EXPECT_EQ(m->host, "wm.example");
    // A port of -1 means that the address names none; effectivePort then falls back to the default
    // of the scheme.
    EXPECT_EQ(m->port, -1);
    EXPECT_EQ(m->effectivePort(), 1755);
    // The extension is taken from the path alone, so the dot in the host does not count.
    EXPECT_EQ(m->pathExtension(), "");

    auto h = Url::parse("https://example.com");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->path, "");
    EXPECT_EQ(h->effectivePort(), 443);
    EXPECT_FALSE(Url::parse("http://example.com:99999/"));
    EXPECT_EQ(Url::parse("[::1]") , std::nullopt);
}

// What isAddress accepts, parse takes apart (and what it refuses, parse
// refuses): a station address that passed the form must never fail later on
// the play request's thread. None of these may throw.
TEST(Url, ValidationAndParsingAgreeOnOddAddresses) {
    struct Case { std::string text; bool ok; std::string host; int port; std::string user; std::string path; };
    // Square brackets are accepted only around an IPv6 host. The user part runs to the last @, so
    // a@b@host gives the user a@b, and it keeps any password with it. An empty port reads as -1,
    // 00080 as 80, and 65535 is the highest accepted. A zone after %25 stays encoded in the host.
    const Case cases[] = {
        {"http://a:]1/s", false, "", -1, "", ""},
        {"\x03http://user:pw@host:]000/path/list.m#frag", false, "", -1, "", ""},
        {"http://user:pw@host:]000/path/list.m#frag", false, "", -1, "", ""},
        {"http://a:1]/", false, "", -1, "", ""},
        {"http://a]:1/", false, "", -1, "", ""},
        {"http://[a]/", false, "", -1, "", ""},
        {"http://[]/", false, "", -1, "", ""},
        {"http://[::1/", false, "", -1, "", ""},
        {"http://[::1]x/", false, "", -1, "", ""},
        {"http://[::1]:x/", false, "", -1, "", ""},
        {"http://u[1]@host/", false, "", -1, "", ""},
        {"http://host:65536/", false, "", -1, "", ""},
        {"http://host:99999999999999999999/", false, "", -1, "", ""},
        {"http://host:-1/", false, "", -1, "", ""},
        {"http://host:+80/", false, "", -1, "", ""},
        {"http://host:8 0/", false, "", -1, "", ""},
        {"http://host:1:2/", false, "", -1, "", ""},
        {"http://a/b]", false, "", -1, "", ""},
        {"http://host:65535/x", true, "host", 65535, "", "/x"},
        {"http://host:0/", true, "host", 0, "", "/"},
        {"http://host:00080/", true, "host", 80, "", "/"},
        {"http://host:/live", true, "host", -1, "", "/live"},
        {"http://host:", true, "host", -1, "", ""},
        {"http://[::1]:8000/s", true, "::1", 8000, "", "/s"},
        {"http://[2001:DB8::1]/", true, "2001:db8::1", -1, "", "/"},
        {"http://[::ffff:127.0.0.1]:/", true, "::ffff:127.0.0.1", -1, "", "/"},
        {"http://[fe80::1%25eth0]:8000/", true, "fe80::1%25eth0", 8000, "", "/"},
        {"http://[fe80::1%eth0]/", false, "", -1, "", ""},
        {"http://[fe80::1%25]/", false, "", -1, "", ""},
        {"http://[fe80::1%25a:b]/", false, "", -1, "", ""},
        {"http://[v1.x]/", false, "", -1, "", ""},
        {"http://user:pw@host:8000/p?q#f", true, "host", 8000, "user:pw", "/p"},
        {"http://a@b@host:1/", true, "host", 1, "a@b", "/"},
        {"http://user:]@host/", false, "", -1, "", ""},
        {"http://:8000/", true, "", 8000, "", "/"},
        {"http:///only/path", true, "", -1, "", "/only/path"},
        {"http://Host.Example?x=:]", false, "", -1, "", ""},
        {"http://host?x=:1", true, "host", -1, "", ""},
        {"//host:9/x", true, "host", 9, "", "/x"},
    };
    for (const auto& c : cases) {
        // Both results are declared outside the macro, whose braces form a scope of their own, so
        // that the checks below can still read them.
        bool accepted = false;
        std::optional<Url> u;
        EXPECT_NO_THROW({
            accepted = Url::isAddress(c.text);
            u = Url::parse(c.text);
        }) << c.text;
        EXPECT_EQ(accepted, c.ok) << c.text;
        EXPECT_EQ(u.has_value(), accepted) << c.text;
        // Rows meant to be refused have no parts to compare, and a row refused by mistake has
        // already been reported and must not be dereferenced.
        if (!u || !c.ok) continue;
        EXPECT_EQ(u->host, c.host) << c.text;
        EXPECT_EQ(u->port, c.port) << c.text;
        EXPECT_EQ(u->user, c.user) << c.text;
        EXPECT_EQ(u->path, c.path) << c.text;
    }
}

TEST(Url, PercentCoding) {
    // The slash is encoded too, so this suits a single component and not a whole path. The letter
    // я becomes its two UTF-8 bytes, D1 8F.
    EXPECT_EQ(percentEncode("a b/я"), "a%20b%2F%D1%8F");
    EXPECT_EQ(percentDecode("a%20b%2F%D1%8F"), "a b/я");
    // A plus means a space only when the second argument asks for it; otherwise it stays a plus.
    EXPECT_EQ(percentDecode("a+b", true), "a b");
    EXPECT_EQ(percentDecode("a+b"), "a+b");
    EXPECT_FALSE(percentDecode("%g1"));
    EXPECT_FALSE(percentDecode("abc%"));
}

TEST(Crypto, KnownDigests) {
    // The comparison is on text, so the case of the hex digits matters as much as the digest
    // itself.
    EXPECT_EQ(md5HexUpper(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(md5HexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(md5HexLower("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha256HexLower("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Utf8, ValidityAndCutSequences) {
    EXPECT_TRUE(utf8::isValid("Привет, мир"));
    EXPECT_FALSE(utf8::isValid("\xC0\xAF"));          // overlong
    EXPECT_FALSE(utf8::isValid("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(utf8::isValid("\xD0"));              // cut
    // Counts the bytes at the end that start a sequence but do not finish it: D0 announces two
    // bytes and one is there, E2 announces three and two are there.
    EXPECT_EQ(utf8::incompleteTail("ab\xD0"), 1u);
    EXPECT_EQ(utf8::incompleteTail("ab\xE2\x82"), 2u);
    EXPECT_EQ(utf8::incompleteTail("ab\xE2\x82\xAC"), 0u);
    EXPECT_EQ(utf8::incompleteTail("ab\xFF"), 0u);    // invalid, not incomplete
    EXPECT_TRUE(utf8::isAscii("plain"));
    EXPECT_FALSE(utf8::isAscii("é"));
}

TEST(Base64, RoundTripAndRejectsJunk) {
    // Lengths 0 to 6 pass twice through the three padding cases: none, two signs and one sign.
    for (const std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        auto d = base64::decode(base64::encode(s));
        ASSERT_TRUE(d);
        EXPECT_EQ(std::string(d->begin(), d->end()), s);
    }
    EXPECT_EQ(base64::encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_FALSE(base64::decode("Zm9v*"));
    // Padding ends the text, so characters after it are refused even though each group would
    // decode by itself.
    EXPECT_FALSE(base64::decode("Zg==Zg"));
}
