// The web site's text rules: what reaches a page, a link, a template and the
// user-stations file from hostile input.
#include <gtest/gtest.h>

#include "web/WebText.h"

using namespace kvn::web;

TEST(WebText, HtmlEscapeTurnsEveryMarkupCharacterIntoAReference) {
    EXPECT_EQ(htmlEscape("<b>R&B</b> \"it's\""), "&lt;b&gt;R&amp;B&lt;/b&gt; &quot;it&#39;s&quot;");
    EXPECT_EQ(htmlEscape("Радио"), "Радио");
}

TEST(WebText, LinkSegmentsAreEncodedAsUtf8AndKeepTheirSlashes) {
    EXPECT_EQ(encodePathSegments("Documents/01.01.2026 10:00 - A#B?C%D+E é.mp3"),
              "Documents/01.01.2026%2010%3A00%20-%20A%23B%3FC%25D%2BE%20%C3%A9.mp3");
}

TEST(WebText, TemplatesReplaceOnlyBundleNameAndDoublePercent) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"/%@.app/web/x.png", "/Kalvetrin.app/web/x.png"},
        {"width: 100%%", "width: 100%"},
        {"width: 100%; %d %s %n %", "width: 100%; %d %s %n %"},
        {"%@%@", "KalvetrinKalvetrin"},
    };
    for (const auto& c : cases) EXPECT_EQ(fillTemplate(c.in, "Kalvetrin"), c.out) << c.in;
}

TEST(WebText, WholeNumbersAreStrict) {
    struct Case { const char* in; std::optional<int64_t> out; } cases[] = {
        {"0", 0}, {"12", 12}, {"-1", -1}, {"+3", 3},
        {"", std::nullopt}, {"x", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"1.0", std::nullopt}, {"0x1", std::nullopt}, {"1e2", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {"99999999999999999999", std::nullopt}, {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWholeNumber(c.in), c.out) << c.in;
}

TEST(WebText, StationIdTakesLeadingNumberButNeverNanInfOrHex) {
    struct Case { const char* in; double out; } cases[] = {
        {"1700000000", 1700000000}, {"17abc", 17}, {"  25", 25}, {"2.5x", 2.5}, {"1e3", 1000},
        {"abc", 0}, {"", 0}, {"nan", 0}, {"NaN", 0}, {"inf", 0}, {"-infinity", 0},
        {"0x1F", 0}, {"0X10", 0}, {"1e999", 0}, {"-", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.in), c.out) << c.in;
    EXPECT_EQ(idText(1700000000), "1700000000");
}

TEST(WebText, FormTextIsStrictUtf8WithoutXmlForbiddenCharacters) {
    struct Case { std::string in; std::string out; } cases[] = {
        {"Радио \"Ё\"", "Радио \"Ё\""},
        {std::string("a\x01\x02" "b\tc\r\nd\x1f", 10), "ab\tc\r\nd"},
        {std::string("nul\0x", 5), "nulx"},
        {"\xEF\xBF\xBE\xEF\xBF\xBFok", "ok"},                        // U+FFFE, U+FFFF
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong "/"
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // surrogate
        {"\xD0", "\xEF\xBF\xBD"},                                    // cut sequence
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},                    // outside the BMP is fine
    };
    for (const auto& c : cases) EXPECT_EQ(cleanFormText(c.in), c.out);
}

TEST(WebText, FormBodyDecodesPlusAndEscapesAndKeepsTheFirstOfRepeatedNames) {
    auto f = parseFormBody("stname=%D0%A0%D0%B0%D0%B4%D0%B8%D0%BE+%3Cb%3E&id=0&id=5&empty=&flag&bad=%zz%4");
    EXPECT_EQ(f["stname"], "Радио <b>");
    EXPECT_EQ(f["id"], "0");
    EXPECT_EQ(f["empty"], "");
    EXPECT_EQ(f.count("flag"), 1u);
    EXPECT_EQ(f["bad"], "%zz%4");
    EXPECT_EQ(parseFormBody("x=%00%01y")["x"], "y");
}

TEST(WebText, OnlyUrlEncodedFormsCount) {
    EXPECT_TRUE(isFormContentType("application/x-www-form-urlencoded"));
    EXPECT_TRUE(isFormContentType("Application/X-WWW-Form-Urlencoded; charset=UTF-8"));
    EXPECT_FALSE(isFormContentType("text/plain"));
    EXPECT_FALSE(isFormContentType("multipart/form-data; boundary=x"));
    EXPECT_FALSE(isFormContentType("application/x-www-form-urlencodedX"));
    EXPECT_FALSE(isFormContentType(""));
}

TEST(WebText, SizesUseDecimalUnits) {
    EXPECT_EQ(sizeText(5432100), "5.4 mb");
    EXPECT_EQ(sizeText(999999), "999 kb");
    EXPECT_EQ(sizeText(1000000), "1.0 mb");
    EXPECT_EQ(sizeText(0), "0 kb");
}
