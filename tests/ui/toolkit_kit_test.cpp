// The screen kit: skin images from the manager in use, label styles in one
// call, observer tokens that deliver on the main loop and die with their
// owner, and the drag hook any view can take.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"
#include "tests/support/TempDir.h"
#include "tests/platform/support/HeadlessScreen.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

// A horizontal drag taker: takes drags that move more sideways than up or down.
class SideDragger : public View {
public:
    using View::View;
    std::vector<std::string> calls;
    bool shouldBeginPan(const Touch&, Point d) override { return std::abs(d.x) > std::abs(d.y); }
    void panBegan(const Touch&) override { calls.push_back("began"); }
    void panMoved(const Touch&) override { calls.push_back("moved"); }
    void panEnded(const Touch&) override { calls.push_back("ended"); }
};

class Tapped : public View {
public:
    using View::View;
    std::vector<std::string> calls;
    void touchesBegan(const Touch&) override { calls.push_back("began"); }
    void touchesEnded(const Touch&) override { calls.push_back("ended"); }
    void touchesCancelled(const Touch&) override { calls.push_back("cancelled"); }
};

}  // namespace

TEST(ScreenKit, SkinImageFollowsTheManagerInUse) {
    setSkinManagerInUse(nullptr);
    EXPECT_EQ(skinImage("window.png"), nullptr) << "no manager in use: no image, no crash";
    test::TempDir docs;
    {
        auto skins = std::make_shared<SkinManager>(docs.path(), std::string(KVN_BUNDLE_DIR) + "/Skins");
        setSkinManagerInUse(skins);
        ImageRef img = skinImage("window.png");
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img, skins->getSkinComponentWithFileName("window.png"));
        EXPECT_EQ(defaultSkinImage("window.png"), skins->getDefaultSkinComponentWithFileName("window.png"));
        EXPECT_EQ(skinImage("no-such-file.png"), nullptr);
    }
    EXPECT_EQ(skinImage("window.png"), nullptr) << "the manager is held weakly";
}

TEST(ScreenKit, LabelStyleAppliesEveryPartInOneCall) {
    const LabelStyle style = LabelStyle("TrebuchetMS-Bold", 16)
                                 .color(Color::whiteColor())
                                 .centered()
                                 .lines(2)
                                 .shadow(Color::black(), Size(0, 1))
                                 .shrinkToFit(10);
    Label l(Rect(0, 0, 200, 40), style, "Artist");
    EXPECT_EQ(l.text(), "Artist");
    EXPECT_EQ(l.font(), gfx::Font::named("TrebuchetMS-Bold", 16));
    EXPECT_EQ(l.textAlignment(), TextAlignment::Center);
    EXPECT_EQ(l.numberOfLines(), 2);
    EXPECT_EQ(l.textColor().r, 1.0);
    // The builders leave the original untouched.
    EXPECT_EQ(style.size(13).font.size, 13);
    EXPECT_EQ(style.font.size, 16);
}

TEST(ScreenKit, ObserverTokenDeliversOnTheMainLoopAndNeverAfterItIsGone) {
    test::HeadlessScreen s;
    int calls = 0;
    static int sender;
    auto token = std::make_unique<ObserverToken>("kitTest", &sender, [&] {
        EXPECT_TRUE(isMainThread());
        ++calls;
    });
    // Posted on the main loop: delivered at once; another object: ignored.
    NotificationCenter::defaultCenter().post("kitTest", &sender);
    NotificationCenter::defaultCenter().post("kitTest", &calls);
    EXPECT_EQ(calls, 1);
    // Posted on another thread: delivered later, on the main loop.
    std::thread([] { NotificationCenter::defaultCenter().post("kitTest", &sender); }).join();
    EXPECT_EQ(calls, 1);
    s.host.runPending();
    EXPECT_EQ(calls, 2);
    // A delivery already queued when the owner goes away is dropped.
    std::thread([] { NotificationCenter::defaultCenter().post("kitTest", &sender); }).join();
    token.reset();
    s.host.runPending();
    NotificationCenter::defaultCenter().post("kitTest", &sender);
    EXPECT_EQ(calls, 2);
}

TEST(ScreenKit, AnyViewCanTakeADragAndTheTouchedViewIsCancelled) {
    test::HeadlessScreen s;
    auto dragger = std::make_shared<SideDragger>(Rect(0, 0, 320, 200));
    auto button = std::make_shared<Tapped>(Rect(100, 50, 100, 100));
    dragger->addSubview(button);
    s.window->addSubview(dragger);

    s.host.drag({150, 100}, {150, 180}, 0.3, 10, false);  // vertical: not taken
    EXPECT_TRUE(dragger->calls.empty());
    EXPECT_EQ(button->calls.back(), "ended");

    button->calls.clear();
    s.host.drag({150, 100}, {60, 100}, 0.3, 10, false);  // sideways: taken
    ASSERT_FALSE(dragger->calls.empty());
    EXPECT_EQ(dragger->calls.front(), "began");
    EXPECT_EQ(dragger->calls.back(), "ended");
    EXPECT_EQ(button->calls, (std::vector<std::string>{"began", "cancelled"}));
}
