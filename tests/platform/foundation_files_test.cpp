// Files, the application's folders, string tables and date formatting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "support/TempDir.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"

using namespace kvn;

// A refused move must leave both files as they were, so the contents of source and target are read
// back after the false result, not just the result itself.
TEST(Files, MoveWithoutOverwriteNeverReplaces) {
    test::TempDir dir;
    std::string a = dir.write("a.mp3", "first");
    std::string b = dir.write("b.mp3", "second");
    EXPECT_FALSE(files::moveWithoutOverwrite(a, b));
    EXPECT_EQ(files::readFile(a), "first");
    EXPECT_EQ(files::readFile(b), "second");

    std::string c = dir.file("c.mp3");
    EXPECT_TRUE(files::moveWithoutOverwrite(a, c));
    EXPECT_FALSE(files::exists(a));
    EXPECT_EQ(files::readFile(c), "first");

    // A missing source also gives false, and the target must not appear as an empty leftover.
    EXPECT_FALSE(files::moveWithoutOverwrite(dir.file("missing"), dir.file("d")));
    EXPECT_FALSE(files::exists(dir.file("d")));
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
    test::TempDir dir;
    std::string p = dir.file("x.txt");
    ASSERT_TRUE(files::writeFileAtomically(p, "one"));
    // The explicit length 4 keeps the NUL byte in the string; without it the literal would end
    // after "t" and the test would no longer cover binary content.
    ASSERT_TRUE(files::writeFileAtomically(p, std::string("t\0wo", 4)));
    EXPECT_EQ(files::readFile(p), std::string("t\0wo", 4));
    EXPECT_EQ(files::listDirectory(dir.path()), std::vector<std::string>{"x.txt"});
    EXPECT_FALSE(files::writeFileAtomically(dir.file("no/such/folder/x"), "y"));
    EXPECT_FALSE(files::readFile(dir.file("missing")));
    EXPECT_FALSE(files::readFile(dir.path()));   // a folder is not a file
}

TEST(Files, FoldersAndNames) {
    test::TempDir dir;
    EXPECT_TRUE(files::createDirectories(dir.file("a/b/c")));
    EXPECT_TRUE(files::isDirectory(dir.file("a/b/c")));
    dir.write("a/z", "");
    dir.write("a/B", "");
    // The entries were made in the order b, z, B, so this expects a sorted list, with only direct
    // children: "c" inside "b" is absent. Having both "B" and "b" needs a case-sensitive file
    // system.
    EXPECT_EQ(files::listDirectory(dir.file("a")), (std::vector<std::string>{"B", "b", "z"}));
    EXPECT_TRUE(files::removeFile(dir.file("a/z")));
    EXPECT_FALSE(files::removeFile(dir.file("a/z")));
    // Slashes on both sides of the seam shrink to one, the root keeps its own, and an empty folder
    // adds none, so a relative name stays relative.
    EXPECT_EQ(files::join("/x/", "/y"), "/x/y");
    EXPECT_EQ(files::join("/x", "y"), "/x/y");
    EXPECT_EQ(files::join("/", "y"), "/y");
    EXPECT_EQ(files::join("", "y"), "y");
}

TEST(Paths, TestFoldersAndInfoPlist) {
    test::TempDir dir(test::TempDir::HomeAndBundle);
    EXPECT_EQ(paths::home(), dir.home());
    EXPECT_EQ(paths::documents(), dir.home() + "/Documents");
    EXPECT_TRUE(files::isDirectory(dir.home() + "/Documents"));
    // Asking before the file exists, then again after setBundle, checks that an empty answer does
    // not stick.
    EXPECT_EQ(paths::infoString("CFBundleVersion"), "");   // no Info.plist yet
    dir.write("bundle/Info.plist", plist::write(Dict{{"CFBundleVersion", "2.1"}, {"CFBundleName", "Kalvetrin"}}));
    paths::setBundle(dir.bundle());   // drops the cached Info.plist
    EXPECT_EQ(paths::infoString("CFBundleVersion"), "2.1");
    EXPECT_EQ(paths::infoString("CFBundleName"), "Kalvetrin");
    EXPECT_EQ(paths::infoString("Missing"), "");
}

TEST(Strings, TablesMergeAcrossFilesAndFallBackToEnglish) {
    test::TempDir dir(test::TempDir::Bundle);
    dir.write("bundle/strings/en/Localizable.strings",
              "/* comment */\n\"Cancel\" = \"Cancel\";\n// line comment\n\"Quote\" = \"say \\\"hi\\\"\\n\";\n");
    dir.write("bundle/strings/en/Localizable.ui.strings", "\"Only English\" = \"English text\";\n");
    dir.write("bundle/strings/en/Errors.core.strings", "\"E1\" = \"Network error\";");
    dir.write("bundle/strings/ru/Localizable.core.strings", "\"Cancel\" = \"Отмена\"; \"Esc\" = \"\\U0416\";");
    // This name shares the prefix "Localizable" but has no dot after it, so it is another table;
    // matching by prefix alone could turn "Cancel" into "wrong table".
    dir.write("bundle/strings/en/LocalizableExtra.strings", "\"Cancel\" = \"wrong table\";");
    // A broken entry ends its file; what came before it still counts.
    dir.write("bundle/strings/en/Localizable.web.strings", "\"Web\" = \"ok\";\n\"Broken\" = \"no end;\n");

    strings::setLanguage("en");
    EXPECT_EQ(strings::lookup("Cancel"), "Cancel");
    EXPECT_EQ(strings::lookup("Quote"), "say \"hi\"\n");
    EXPECT_EQ(strings::lookup("E1", "Errors"), "Network error");
    // Without a table name the lookup goes to Localizable, so a key held only by Errors is not
    // found.
    EXPECT_EQ(strings::lookup("E1"), std::nullopt);
    EXPECT_EQ(strings::lookup("Nope"), std::nullopt);
    EXPECT_EQ(strings::lookup("Web"), "ok");
    EXPECT_EQ(strings::lookup("Broken"), std::nullopt);
    EXPECT_EQ(strings::localized("Nope"), "Nope");

    strings::setLanguage("ru");
    EXPECT_EQ(strings::lookup("Cancel"), "Отмена");
    EXPECT_EQ(strings::lookup("Esc"), "Ж");
    // The fallback works per key: Russian has a Localizable table, yet a key it lacks still comes
    // from the English one.
    EXPECT_EQ(strings::lookup("Only English"), "English text");
    // The language outlives this test, so it is put back for whatever runs next in the process.
    strings::setLanguage("en");
}

TEST(DateFormat, PatternLetters) {
    setenv("TZ", "UTC", 1);
    tzset();
    double t = 1797415200 + 5 * 60 + 7;   // 2026-12-16 10:05:07 UTC
    EXPECT_EQ(formatDate(t, "dd.MM.yyyy HH:mm"), "16.12.2026 10:05");
    EXPECT_EQ(formatDate(t, "dd/MM/yy hh:mm:ss a"), "16/12/26 10:05:07 AM");
    // Three hours on it is 13:05, which "h" gives as 1 without padding; the doubled quote inside
    // quoted text stands for one apostrophe.
    EXPECT_EQ(formatDate(t + 3 * 3600, "h 'o''clock' a"), "1 o'clock PM");
    EXPECT_GT(nowSeconds(), 1.7e9);
}

TEST(DateFormat, WallClockCanFollowAnotherSource) {
    double t = 1797415200;
    // The lambda holds t by reference, so adding to t moves the clock; it must be uninstalled
    // before t goes out of scope.
    setWallClock([&] { return t; });
    EXPECT_EQ(nowSeconds(), 1797415200);
    t += 5400;
    EXPECT_EQ(nowSeconds(), 1797415200 + 5400);
    setWallClock(nullptr);
    EXPECT_GT(nowSeconds(), 1.7e9);
}
