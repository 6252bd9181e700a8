// Skin folders: which folders are skins, which files are components, in which
// order skins are listed, and how lookups and changes of skin behave. One
// fixture tree with the decoys real users produce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Notifications.h"
#include "platform/graphics/Image.h"
#include "skins/SkinManager.h"
#include "skins/Utils.h"

namespace fs = std::filesystem;
using namespace kvn;

namespace {

// Images are told apart by their width.
void png(const fs::path& p, int width) {
    // Parent folders are made on demand, so naming a file inside a skin folder is enough to create
    // that skin.
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(Image::create(width, 1)->writePng(p.string())) << p;
}

void text(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << body;
}

// Null becomes 0, and no fixture image is narrower than 10, so a 0 in the expectation tables
// always means that no image was found.
int widthOf(const ImageRef& image) { return image ? image->width() : 0; }

// Counts "newSkin" posts for as long as it lives. Its own address is the observer's identity and
// the callback captures it, so the destructor has to unregister it. The tests read count straight
// after a change and so rely on delivery during the call.
struct NewSkinCounter {
    int count = 0;
    NewSkinCounter() {
        NotificationCenter::defaultCenter().addObserver(this, "newSkin", nullptr,
                                                        [this](const Notification&) { ++count; });
    }
    ~NewSkinCounter() { NotificationCenter::defaultCenter().removeObserver(this); }
};

class SkinFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvn-skins-XXXXXX";
        // mkdtemp fills in the X characters in place, so the template must be a writable array
        // rather than a string literal. Each test gets its own folder.
        root_ = mkdtemp(tmpl);
        docs_ = root_ / "Documents";
        skins_ = root_ / "bundle" / "Skins";

        // The default skin (widths 10..).
        png(skins_ / "Default.kvns" / "window.png", 10);
        png(skins_ / "Default.kvns" / "mainbck.png", 11);
        png(skins_ / "Default.kvns" / "radio_def.png", 12);
        png(skins_ / "Default.kvns" / "prod_def.png", 13);
        png(skins_ / "Default.kvns" / "skin.png", 14);

        // A user skin with decoys (widths 20..).
        png(docs_ / "Blue.kvns" / "window.png", 20);
        png(docs_ / "Blue.kvns" / "skin.png", 21);
        png(docs_ / "Blue.kvns" / "radio_def.png", 22);  // must not replace the default logo
        png(docs_ / "Blue.kvns" / "anim.gif", 23);       // wrong format inside, valid by name
        png(docs_ / "Blue.kvns" / "mainbck.PNG", 24);    // extension in capitals
        png(docs_ / "Blue.kvns" / "photo.jpeg", 25);     // "jpeg" is not read
        png(docs_ / "Blue.kvns" / "nested" / "bck1.png", 26);  // not descended into
        text(docs_ / "Blue.kvns" / "broken.png", "this is not a png");
        fs::create_directories(docs_ / "Blue.kvns" / "folder.png");  // a directory named like an image
        text(docs_ / "Blue.kvns" / "readme.txt", "hello");

        png(docs_ / "Default.kvns" / "window.png", 30);  // ignored: the name is reserved
        png(docs_ / "Red.KVNS" / "window.png", 31);      // extension in capitals
        png(docs_ / "Blue.kvns.bak" / "window.png", 32); // extension "bak"
        text(docs_ / "plain.kvns", "a file, not a folder");
        // Widths 40 and 41 are the only way to tell the two skins of this name apart by their
        // contents.
        png(docs_ / "Same.kvns" / "window.png", 40);     // same name as a bundled skin
        png(skins_ / "Same.kvns" / "window.png", 41);
        png(skins_ / "Zed.kvns" / "skin.png", 50);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, docs_, skins_;
};

TEST(SkinUtils, ExtensionTestsAreExactAndCaseSensitive) {
    struct Case { const char* ext; bool skin; bool image; };
    const Case cases[] = {
        {"kvns", true, false}, {"KVNS", false, false}, {"kvnsx", false, false}, {"", false, false},
        {"png", false, true},  {"gif", false, true},   {"jpg", false, true},    {"PNG", false, false},
        {"jpeg", false, false}, {"JPG", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::isSkinExtension(c.ext), c.skin) << c.ext;
        EXPECT_EQ(Utils::isImageExtension(c.ext), c.image) << c.ext;
    }
    EXPECT_EQ(Utils::pathExtension("/a/b/Default.kvns"), "kvns");
    // Only the part after the last dot counts, which is why the fixture's Blue.kvns.bak folder is
    // not a skin.
    EXPECT_EQ(Utils::pathExtension("Blue.kvns.bak"), "bak");
    // A dot in a folder name is not taken for the file's extension.
    EXPECT_EQ(Utils::pathExtension("/a.b/noext"), "");
    EXPECT_EQ(Utils::lastPathComponent("/a/b/Default.kvns/"), "Default.kvns");
}

TEST_F(SkinFolders, FindsSkinsAndComponentsIgnoringDecoys) {
    // Registered before the manager is built, so a post from its constructor would be counted.
    NewSkinCounter posts;
    SkinManager manager(docs_.string(), skins_.string());
    EXPECT_EQ(posts.count, 0) << "creation posts nothing";

    struct Expected {
        std::string name;
        fs::path path;
        std::map<std::string, int> components;  // file name -> width
        int thumbWidth;
    };
    // The order is checked as well as the contents: the default skin first, then those from
    // Documents, then the bundled ones. Both Same.kvns skins are listed, as neither hides the
    // other. A thumbnail is the skin's own skin.png, so skins without one expect width 0 and get
    // nothing from the default skin.
    const std::vector<Expected> expected = {
        {"Default.kvns", skins_ / "Default.kvns",
         {{"mainbck.png", 11}, {"prod_def.png", 13}, {"radio_def.png", 12}, {"skin.png", 14}, {"window.png", 10}}, 14},
        {"Blue.kvns", docs_ / "Blue.kvns",
         {{"anim.gif", 23}, {"radio_def.png", 22}, {"skin.png", 21}, {"window.png", 20}}, 21},
        {"Same.kvns", docs_ / "Same.kvns", {{"window.png", 40}}, 0},
        {"Same.kvns", skins_ / "Same.kvns", {{"window.png", 41}}, 0},
        {"Zed.kvns", skins_ / "Zed.kvns", {{"skin.png", 50}}, 50},
    };

    const auto& skins = manager.skinsCollection();
    ASSERT_EQ(skins.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path.string());
        EXPECT_EQ(skins[i]->skinName(), expected[i].name);
        EXPECT_EQ(fs::path(skins[i]->skinPath()), expected[i].path);
        std::map<std::string, int> got;
        for (const auto& [file, image] : skins[i]->skinComponents()) got[file] = widthOf(image);
        // Comparing whole maps catches extra components as well as missing ones, so a decoy that
        // slipped in fails here.
        EXPECT_EQ(got, expected[i].components);
        EXPECT_EQ(widthOf(skins[i]->skinThumb()), expected[i].thumbWidth);
    }
    // Compares the objects themselves, not their names: the current and the default skin are the
    // first entry of the collection.
    EXPECT_EQ(manager.currentSkin(), skins[0]);
    EXPECT_EQ(manager.defaultSkin(), skins[0]);
    // Comes from the default skin although the user skin Blue has a radio_def.png of its own, with
    // width 22.
    EXPECT_EQ(widthOf(manager.defRadioImage()), 12);
    EXPECT_EQ(widthOf(manager.defAppImage()), 13);
}

TEST_F(SkinFolders, LookupFallsBackToTheDefaultSkin) {
    SkinManager manager(docs_.string(), skins_.string());
    NewSkinCounter posts;
    // Index 1 depends on the listing order: the default skin is at 0 and Blue is the first one
    // from Documents.
    manager.setSkin(manager.skinsCollection()[1]);  // Blue
    EXPECT_EQ(posts.count, 1);

    // The column current expects the applied skin's image, else the default skin's, else 0;
    // defaultOnly never looks at Blue. So window.png gives 20 and 10, while anim.gif, which only
    // Blue has, gives 23 and 0.
    struct Lookup { const char* file; int current; int defaultOnly; };
    const Lookup lookups[] = {
        {"window.png", 20, 10},   // the current skin's own
        {"mainbck.png", 11, 11},  // missing in Blue ("mainbck.PNG" is no component)
        {"anim.gif", 23, 0},      // found only under its own name
        {"mainbck.PNG", 0, 0},
        {"photo.jpeg", 0, 0},
        {"broken.png", 0, 0},
        {"folder.png", 0, 0},
        {"bck1.png", 0, 0},
        {"WINDOW.png", 0, 0},     // keys are case-sensitive
        {"nothing.png", 0, 0},
    };
    for (const Lookup& l : lookups) {
        EXPECT_EQ(widthOf(manager.getSkinComponentWithFileName(l.file)), l.current) << l.file;
        EXPECT_EQ(widthOf(manager.getDefaultSkinComponentWithFileName(l.file)), l.defaultOnly) << l.file;
    }
    // The default logos do not follow the skin.
    EXPECT_EQ(widthOf(manager.defRadioImage()), 12);
    EXPECT_EQ(widthOf(manager.defAppImage()), 13);
}

TEST_F(SkinFolders, ChangesOfSkinPostOnlyRealChanges) {
    SkinManager manager(docs_.string(), skins_.string());
    const auto& skins = manager.skinsCollection();
    NewSkinCounter posts;

    // None of these four calls may post or change the current skin: the same skin again, null, an
    // unknown name, and a name differing only in case.
    manager.setSkin(manager.currentSkin());
    manager.setSkin(nullptr);
    manager.setSkinWithName("Nope.kvns");
    manager.setSkinWithName("blue.kvns");  // names compare exactly
    EXPECT_EQ(posts.count, 0);
    EXPECT_EQ(manager.currentSkin(), skins[0]);

    // Two skins of one name: both applied in turn, the bundled one ends current.
    manager.setSkinWithName("Same.kvns");
    // The lookup by name does not stop at the first match: it applies index 2 and then index 3,
    // and each is a real change, hence two posts.
    EXPECT_EQ(posts.count, 2);
    EXPECT_EQ(manager.currentSkin(), skins[3]);
    EXPECT_EQ(widthOf(manager.getSkinComponentWithFileName("window.png")), 41);

    manager.setSkinWithName("Default.kvns");
    // The counter runs on from the two posts above, so this change adds exactly one.
    EXPECT_EQ(posts.count, 3);
    EXPECT_EQ(manager.currentSkin(), skins[0]);
}

TEST_F(SkinFolders, MissingFoldersLeaveAnEmptyDefaultSkin) {
    SkinManager manager((root_ / "no-docs").string(), (root_ / "no-skins").string());
    // A default entry exists even when neither folder does, so the current skin is never null
    // here. It has no components, and image lookups return null, which callers have to expect.
    ASSERT_EQ(manager.skinsCollection().size(), 1u);
    ASSERT_NE(manager.currentSkin(), nullptr);
    EXPECT_EQ(manager.currentSkin()->skinName(), "Default.kvns");
    EXPECT_TRUE(manager.currentSkin()->skinComponents().empty());
    EXPECT_EQ(manager.getSkinComponentWithFileName("window.png"), nullptr);
    EXPECT_EQ(manager.defRadioImage(), nullptr);
    EXPECT_EQ(manager.defAppImage(), nullptr);
}

}  // namespace
