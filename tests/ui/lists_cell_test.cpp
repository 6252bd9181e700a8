// The list row: the status icon rule, the count line and its fade, the
// playing row kept selected, and a row rebound to another object.
#include "tests/ui/support/ListsFixture.h"

#include "platform/foundation/Notifications.h"
#include "platform/ui/Animation.h"

using namespace kvn;

namespace {

class ListsCell : public test::ListsFixture {
protected:
    // The base fixture is set up first, and the server holds its answer for command "4", the
    // category list, before makeCore() runs. Whatever the core asks for as it starts then finds
    // the script in place.
    void SetUp() override {
        ListsFixture::SetUp();
        startServer();
        setScript(std::string(R"({"cmd":{"4":{"json":)") + categoriesJson() + "}}}");
        makeCore();
    }

    // Builds the station from JSON text through Station::initStation instead of setting fields by
    // hand. The text has to parse, because the result is dereferenced directly. The default status
    // 0 gives a row without an icon.
    StationRef makeStation(int id, const std::string& name, int count, int status = 0) {
        auto v = json::parse(station(id, name, count, status));
        return Station::initStation(*v);
    }

    // The expected count line, built from the localized label so the checks hold in any language.
    std::string listeners(int n) { return strings::localized("cellListenCountLabel") + ": " + std::to_string(n); }
};

// The line starts at x 55. Below the limit the icon goes at 55 + text width + 5, so 219 gives 279
// and 100.7 gives 160.7, cut to 160. From 220 on, the line is cut to 220 and the icon sits right
// at its end, 55 + 220 = 275, with no gap.
TEST(ListsCellRule, StatusIconSitsBehindTheNameOrAtTheCut) {
    const ui::Rect line(55, 5, 235, 28);
    struct Row {
        double textWidth, lineWidth, iconX;
    } rows[] = {
        {219, 235, 279},     // 5 points behind the text
        {220, 220, 275},     // at the limit: the line is cut to 220
        {300, 220, 275},     // wider: cut as well
        {100.7, 235, 160},   // a fraction is cut toward zero
    };
    for (const Row& r : rows) {
        auto p = CustomCell::placeStatusIcon(line, r.textWidth, ui::Size{30, 14});
        EXPECT_EQ(p.lineWidth, r.lineWidth) << r.textWidth;
        EXPECT_EQ(p.icon, ui::Rect(r.iconX, 10, 30, 14)) << r.textWidth;
    }
}

TEST_F(ListsCell, StatusPicksTheIconAndALongNameIsCut) {
    // Statuses 1 and 3 share one icon; a null icon means the cell must have no icon view at all.
    struct Row {
        int status;
        const char* icon;
    } rows[] = {{0, nullptr}, {1, "ico_new.png"}, {2, "ico_hot.png"}, {3, "ico_new.png"}};
    for (const Row& r : rows) {
        auto st = makeStation(100 + r.status, "Маяк", 10, r.status);
        auto cell = std::make_shared<CustomCell>(st->idText(), st, false, CellCountModeListeners);
        cell->setTopText(st->name(), ui::Color::whiteColor());
        if (!r.icon) {
            EXPECT_EQ(cell->newIconView(), nullptr);
            continue;
        }
        ASSERT_NE(cell->newIconView(), nullptr) << r.status;
        EXPECT_EQ(cell->newIconView()->image(), skinImage(r.icon)) << r.status;
        EXPECT_EQ(cell->newIconView()->superview(), cell.get());   // above the content
        // Measured in the label's own font, so the expected x follows whatever font the cell uses.
        // The name must stay narrower than 220 for this formula to apply.
        double width = gfx::text::sizeOfLine("Маяк", cell->topLabel()->font()).width;
        EXPECT_EQ(cell->newIconView()->frame(), ui::Rect(std::trunc(55 + width + 5), 10, 30, 14));
    }
    auto longName = makeStation(200, "Очень длинное название радиостанции", 10, 2);
    auto cell = std::make_shared<CustomCell>("x", longName, false, CellCountModeListeners);
    cell->setTopText(longName->name(), ui::Color::whiteColor());
    EXPECT_EQ(cell->topLabel()->frame(), ui::Rect(55, 5, 220, 28));
    EXPECT_EQ(cell->newIconView()->frame().x(), 275);
}

TEST_F(ListsCell, ACountChangeFadesInTheNewTextAndAnUnchangedCountDoesNothing) {
    auto st = makeStation(300, "Европа Плюс", 40);
    auto cell = std::make_shared<CustomCell>(st->idText(), st, false, CellCountModeListeners);
    cell->setTopText(st->name(), ui::Color::whiteColor());
    cell->setBottomText(listeners(40), ui::Color::white(0.6));
    // Lets anything started by the first texts finish, so the fade measured below belongs to the
    // count change alone.
    settle(1);

    st->updateListeners(41);
    host->runPending();
    // The new text is in place at once, while the label is still transparent; only the alpha is
    // animated. It is partway at 0.25 s and complete by 0.55 s.
    EXPECT_EQ(cell->bottomLabel()->text(), listeners(41));
    EXPECT_EQ(cell->bottomLabel()->presentationAlpha(), 0);   // fading in
    settle(0.25);
    EXPECT_GT(cell->bottomLabel()->presentationAlpha(), 0);
    EXPECT_LT(cell->bottomLabel()->presentationAlpha(), 1);
    settle(0.3);
    EXPECT_EQ(cell->bottomLabel()->presentationAlpha(), 1);

    // A notification with the count unchanged starts no fade.
    NotificationCenter::defaultCenter().post(Station::kNewListenersCountNotification, st.get());
    host->runPending();
    // A restarted fade would show alpha 0 at this point, as it did right after the change to 41.
    EXPECT_EQ(cell->bottomLabel()->presentationAlpha(), 1);
    EXPECT_FALSE(ui::Animation::anyRunning());
    EXPECT_EQ(cell->bottomLabel()->text(), listeners(41));
}

TEST_F(ListsCell, SwitchingToLoversRewritesTheSecondLineAndTheSameModeChangesNothing) {
    auto st = makeStation(301, "Наше Радио", 12);
    // A number different from the 12 listeners, so the two modes cannot be mistaken for each
    // other.
    st->setLoversCount(7);
    auto cell = std::make_shared<CustomCell>(st->idText(), st, false, CellCountModeListeners);
    cell->setBottomText(listeners(12), ui::Color::white(0.6));
    cell->setMode(CellCountModeListeners);
    settle(1);
    EXPECT_EQ(cell->bottomLabel()->text(), listeners(12));
    // No text is passed in here: the cell composes the lovers line itself from its station.
    cell->setMode(CellCountModeLovers);
    settle(1);
    EXPECT_EQ(cell->bottomLabel()->text(), strings::localized("cellLoveCountLabel") + ": 7");
}

TEST_F(ListsCell, ThePlayingRowStaysSelected) {
    auto st = makeStation(302, "Ретро FM", 3);
    auto cell = std::make_shared<CustomCell>(st->idText(), st, false, CellCountModeListeners);
    // Nothing calls setSelected(true): the row selects itself from the station's playing state,
    // and below it lets go the same way.
    st->updatePlayingState(true);
    host->runPending();
    EXPECT_TRUE(cell->isSelected());
    cell->setSelected(false, true);   // the table deselects it
    EXPECT_TRUE(cell->isSelected());
    st->updatePlayingState(false);
    host->runPending();
    EXPECT_FALSE(cell->isSelected());
}

TEST_F(ListsCell, ARowReboundToAnotherObjectFollowsOnlyTheNewOne) {
    // Both stations share id 303, so the row has to tell them apart by object and not by id.
    // Status 2 on the second also makes an icon appear on a row that began without one.
    auto old = makeStation(303, "Старое имя", 5);
    auto fresh = makeStation(303, "Новое имя", 9, 2);
    auto cell = std::make_shared<CustomCell>(old->idText(), old, false, CellCountModeListeners);
    cell->setTopText(old->name(), ui::Color::whiteColor());
    cell->setBottomText(listeners(5), ui::Color::white(0.6));
    cell->bindObject(fresh);
    cell->setTopText(fresh->name(), ui::Color::whiteColor());
    cell->setBottomText(listeners(9), ui::Color::white(0.6));
    EXPECT_EQ(cell->object(), fresh);
    EXPECT_EQ(cell->topLabel()->text(), "Новое имя");
    EXPECT_EQ(cell->customImageView()->image(), fresh->logo());
    ASSERT_NE(cell->newIconView(), nullptr);
    EXPECT_EQ(cell->newIconView()->image(), skinImage("ico_hot.png"));
    old->updateListeners(77);   // the old object no longer reaches the row
    settle(1);
    EXPECT_EQ(cell->bottomLabel()->text(), listeners(9));
    // Shows that the row now listens to the new object, and has not merely stopped listening to
    // the old one.
    fresh->updateListeners(10);
    settle(1);
    EXPECT_EQ(cell->bottomLabel()->text(), listeners(10));
}

}  // namespace
