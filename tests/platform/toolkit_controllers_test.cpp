// Contracts of the scrolling, table, navigation, alert and text-field parts
// of the toolkit, driven through the headless host on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/HeadlessHost.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "tests/platform/support/HeadlessScreen.h"
#include "tests/platform/support/RowButtons.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

using Screen = test::HeadlessScreen;

// Collapses runs of didScroll into one entry so the order reads plainly.
class ScrollLog : public ScrollViewDelegate {
public:
    // Grows across a whole test unless cleared; each part of the test clears it so that its
    // expected list holds just that part's calls.
    std::vector<std::string> calls;
    // Counts each didScroll, including those that add() folds away, so a test can measure how much
    // scrolling took place. Clearing calls leaves it alone, so compare it with an earlier reading.
    int scrolls = 0;
    void add(const std::string& s) {
        // Only a didScroll directly after another one is dropped. Any other call in between starts
        // a new entry, which is how didScroll can appear both before and after the release in one
        // expected list.
        if (s == "didScroll" && !calls.empty() && calls.back() == "didScroll") return;
        calls.push_back(s);
    }
    void scrollViewDidScroll(ScrollView*) override { scrolls++; add("didScroll"); }
    void scrollViewWillBeginDragging(ScrollView*) override { add("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView*, bool dec) override { add(dec ? "didEndDragging(decelerate)" : "didEndDragging"); }
    void scrollViewWillBeginDecelerating(ScrollView*) override { add("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView*) override { add("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView*) override { add("didEndScrollingAnimation"); }
};

}  // namespace

// One log serves both scroll views in turn. The second is added later and lies over the top 200
// points of the first, so the drags at y 100 are meant for it while those starting at y 300 reach
// the first.
TEST(ToolkitScrollView, DelegateOrderWithAndWithoutDeceleration) {
    Screen s;
    auto sv = std::make_shared<ScrollView>(Rect(0, 0, 320, 400));
    sv->setContentSize({320, 5000});
    ScrollLog log;
    sv->setDelegate(&log);
    s.window->addSubview(sv);

    // 200 points in 0.1 s is a flick at 2000 points a second. The last argument is true here and
    // false for the finger that rests before lifting, and that decides whether deceleration
    // follows.
    s.host.drag({160, 300}, {160, 100}, 0.1, 5, true);
    EXPECT_TRUE(sv->isDecelerating());
    EXPECT_FALSE(sv->isDragging());
    // Read before the clock moves on, so whatever is added to the offset and to the didScroll
    // count from here comes from the coasting and not from the drag.
    double atRelease = sv->contentOffset().y;
    int scrollsAtRelease = log.scrolls;
    s.host.advance(5);
    EXPECT_FALSE(sv->isDecelerating());
    // The bounds of 50 points and 5 calls are loose on purpose: they prove that the content coasts
    // in several steps without fixing the deceleration curve.
    EXPECT_GT(sv->contentOffset().y, atRelease + 50) << "the content coasts on";
    EXPECT_GT(log.scrolls, scrollsAtRelease + 5) << "didScroll during deceleration";
    EXPECT_EQ(log.calls, (std::vector<std::string>{"willBeginDragging", "didScroll", "didEndDragging(decelerate)",
                                                   "willBeginDecelerating", "didScroll", "didEndDecelerating"}));

    // A finger that rests before lifting: no deceleration.
    log.calls.clear();
    // Only 50 points in 0.2 s, then a rest. The plain "didEndDragging" entry stands for a
    // decelerate flag of false, and it has to be the last call.
    s.host.drag({160, 300}, {160, 250}, 0.2, 5, false);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"willBeginDragging", "didScroll", "didEndDragging"}));

    // Paging settles on a page boundary and reports the end of deceleration.
    log.calls.clear();
    auto pager = std::make_shared<ScrollView>(Rect(0, 0, 320, 200));
    pager->setContentSize({320 * 5, 200});
    pager->setPagingEnabled(true);
    pager->setDelegate(&log);
    s.window->addSubview(pager);
    // The finger covers 100 points, less than half of the 320-point page, and the pager still has
    // to settle on the next page at 320. Rounding to the nearest page would take it back to 0.
    s.host.drag({250, 100}, {150, 100}, 0.1, 4, true);
    s.host.advance(1);
    EXPECT_EQ(pager->contentOffset().x, 320);
    EXPECT_EQ(log.calls.back(), "didEndDecelerating");

    // Animated offsets report didScroll and then the end of the animation.
    log.calls.clear();
    // Moves from the second page to the third, 320 to 640. No finger is involved, so neither
    // dragging nor decelerating calls may appear in the log.
    pager->setContentOffset({640, 0}, true);
    s.host.advance(1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"didScroll", "didEndScrollingAnimation"}));

    // Scrolling disabled: a drag moves nothing.
    log.calls.clear();
    pager->setScrollEnabled(false);
    // The same kind of flick as before but 200 points long, so a pager that still listened would
    // leave 640. The empty log also rules out a willBeginDragging without movement.
    s.host.drag({250, 100}, {50, 100}, 0.1, 4, true);
    s.host.advance(1);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(pager->contentOffset().x, 640);
}

namespace {

// Plays both data source and delegate over one list of strings. The table asks it for counts and
// cells, and reports edits and selections back to it; every reported call goes into one log, so
// the order between editing and selection calls can be checked.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::string> items;
    std::vector<std::string> calls;
    // Counts cells built from scratch, as opposed to those handed back by the reuse queue; the
    // reuse test rests on this number.
    int created = 0;
    // Given for every row alike. Tests change it between two editing sessions to switch from minus
    // to plus controls.
    CellEditingStyle style = CellEditingStyle::Delete;
    int numberOfRows(TableView*, int) override { return (int)items.size(); }
    TableViewCellRef cellForRow(TableView* t, IndexPath ip) override {
        // The identifier asked for here must match the one given to the constructor below, or no
        // cell would be found for reuse and created would keep growing.
        auto c = t->dequeueReusableCell("row");
        if (!c) {
            c = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
            created++;
        }
        // Set for new and reused cells alike, since a reused cell still carries the text of the
        // row it showed before.
        c->textLabel()->setText(items[(size_t)ip.row]);
        return c;
    }
    // Changes the list first and the table second, so that numberOfRows already gives the new
    // count when the table asks. Deleting row 1 of a, b, c, d leaves a, c, d and a count of 3
    // before deleteRows runs. Any style other than Delete is treated as an insert.
    void commitEditingStyle(TableView* t, CellEditingStyle s, IndexPath ip) override {
        calls.push_back(std::string(s == CellEditingStyle::Delete ? "commitDelete " : "commitInsert ") + std::to_string(ip.row));
        if (s == CellEditingStyle::Delete) {
            items.erase(items.begin() + ip.row);
            t->deleteRows({ip}, RowAnimation::Top);
        } else {
            items.insert(items.begin() + ip.row, "new");
            t->insertRows({ip}, RowAnimation::Top);
        }
    }
    CellEditingStyle editingStyleForRow(TableView*, IndexPath) override { return style; }
    void didSelectRow(TableView*, IndexPath ip) override { calls.push_back("select " + std::to_string(ip.row)); }
    void didDeselectRow(TableView*, IndexPath ip) override { calls.push_back("deselect " + std::to_string(ip.row)); }
    void willBeginEditingRow(TableView*, IndexPath ip) override { calls.push_back("willBeginEditing " + std::to_string(ip.row)); }
    void didEndEditingRow(TableView*, IndexPath ip) override { calls.push_back("didEndEditing " + std::to_string(ip.row)); }
};

}  // namespace

// A row is 44 points high, so the 440-point table shows exactly 10 rows at offset 0. That gives
// both the number of visible cells and the number created.
TEST(ToolkitTableView, ReusesCellsAndKeepsThemAcrossReload) {
    Screen s;
    Rows rows;
    for (int i = 0; i < 100; ++i) rows.items.push_back("Row " + std::to_string(i));
    auto t = std::make_shared<TableView>(Rect(0, 0, 320, 440));
    t->setTableDelegate(&rows);
    t->setDataSource(&rows);
    s.window->addSubview(t);
    EXPECT_EQ(t->visibleCells().size(), 10u);
    EXPECT_EQ(rows.created, 10);
    // Held across the reload so that the comparison is about the identity of the cell and not
    // about its text.
    auto first = t->cellForRow({0, 0});
    t->reloadData();
    EXPECT_EQ(t->cellForRow({0, 0}), first) << "the same identifier gives back the same cell";
    EXPECT_EQ(rows.created, 10);
    // Scrolling through the whole list creates only what one screen needs (+1 for a partial row).
    for (int i = 0; i < 40; ++i) t->setContentOffset({0, i * 100.0});
    // At offset 100 the table spans content from 100 to 540, which touches rows 2 to 12: eleven
    // cells. The limit of 12 leaves one to spare, far below the 100 rows of the list.
    EXPECT_LE(rows.created, 12);
    t->scrollToRow({0, 45}, TableScrollPosition::Top, false);
    auto cell = t->cellForRow({0, 45});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "Row 45");
    // Cell frames are in content coordinates: row 45 stands at 45 * 44 = 1980 although it is at
    // the top of the visible area.
    EXPECT_EQ(cell->frame(), Rect(0, 45 * 44, 320, 44));
}

TEST(ToolkitTableView, SelectionByTapAndByCode) {
    Screen s;
    Rows rows;
    rows.items = {"a", "b", "c"};
    auto t = std::make_shared<TableView>(Rect(0, 0, 320, 440));
    t->setTableDelegate(&rows);
    t->setDataSource(&rows);
    s.window->addSubview(t);
    t->layoutIfNeeded();
    // Rows 0 and 1 span 0 to 44 and 44 to 88, so 22 and 66 are their middles. The second tap must
    // report the old row's deselection before the new selection.
    s.host.tap({100, 22});
    s.host.tap({100, 66});
    EXPECT_EQ(rows.calls, (std::vector<std::string>{"select 0", "deselect 0", "select 1"}));
    EXPECT_EQ(t->indexPathForSelectedRow(), (IndexPath{0, 1}));
    EXPECT_TRUE(t->cellForRow({0, 1})->isSelected());
    rows.calls.clear();
    // Row 1 is still selected from the tap. Selecting row 2 by code replaces it without a deselect
    // call for row 1, and deselecting row 2 then leaves no selection at all.
    t->selectRow({0, 2}, false, TableScrollPosition::Middle);
    t->deselectRow({0, 2}, true);
    EXPECT_TRUE(rows.calls.empty()) << "selection by code calls no delegate";
    EXPECT_FALSE(t->indexPathForSelectedRow());
}

// Touches on rows go through the table: it highlights the row under the
// finger, selects it on a lift inside, and lets go of it when the finger
// leaves the row, a drag scrolls, or the touch only puts a Delete button away.
TEST(ToolkitTableView, RowTouchesHighlightSelectOrLetGo) {
    const double top = 30;  // the table's header view
    // The middle of a row on screen, below the 30-point header: row 0 is at 52, row 1 at 96 and
    // row 2 at 140. It holds only while the table is not scrolled.
    auto rowY = [&](int r) { return top + 44 * r + 22; };
    // The cases fill these fields by position, so a new field has to be added to each case in the
    // same place.
    struct Case {
        const char* what;
        bool swipeRow2First;
        Point down;
        std::vector<Point> moves;
        Point up;
        int row;                   // the row under the finger, -1 for none
        bool highlightedOnDown;
        bool highlightedAfterMoves;
        std::vector<std::string> calls;
        std::optional<IndexPath> selected;
    };
    // The lift at x 340 is past the right edge of the 320-point table at an unchanged height, so
    // the row keeps its highlight during the move and only the lift decides. In the last case the
    // two editing calls come from the swipe and its end; no "select 0" may join them.
    const std::vector<Case> cases = {
        {"a tap selects", false, {100, rowY(1)}, {}, {100, rowY(1)}, 1, true, true, {"select 1"}, IndexPath{0, 1}},
        {"a lift off the row selects nothing", false, {300, rowY(1)}, {{340, rowY(1)}}, {340, rowY(1)}, 1, true, true, {}, std::nullopt},
        {"a drag scrolls and lets go of the row", false, {100, rowY(1)}, {{100, rowY(1) + 15}, {100, rowY(1) + 30}}, {100, rowY(1) + 30}, 1, true, false, {}, std::nullopt},
        {"a tap on the header passes up", false, {100, 15}, {}, {100, 15}, -1, false, false, {}, std::nullopt},
        {"a tap while a Delete shows only puts it away", true, {100, rowY(0)}, {}, {100, rowY(0)}, 0, false, false, {"willBeginEditing 2", "didEndEditing 2"}, std::nullopt},
    };
    // Each case builds its own screen, rows and table, so no selection, log entry or open Delete
    // button carries over into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s;
        Rows rows;
        rows.items = {"a", "b", "c"};
        auto t = std::make_shared<TableView>(Rect(0, 0, 320, 440));
        t->setTableHeaderView(std::make_shared<View>(Rect(0, 0, 320, top)));
        t->setTableDelegate(&rows);
        t->setDataSource(&rows);
        s.window->addSubview(t);
        t->layoutIfNeeded();
        if (c.swipeRow2First) {
            // A flick of 150 points to the left along row 2. The assertion after it makes sure the
            // Delete button is really out before the tap that should put it away.
            s.host.drag({250, rowY(2)}, {100, rowY(2)}, 0.1, 4, true);
            ASSERT_EQ(t->swipedRow(), (IndexPath{0, 2}));
        }
        // Asks the table for the cell at each use, and stops before that for row -1, where there
        // is no cell to ask.
        auto highlighted = [&] { return c.row >= 0 && t->cellForRow({0, c.row})->isHighlighted(); };
        s.host.touchDown(c.down);
        EXPECT_EQ(highlighted(), c.highlightedOnDown);
        for (Point m : c.moves) s.host.touchMove(m);
        EXPECT_EQ(highlighted(), c.highlightedAfterMoves);
        s.host.touchUp(c.up);
        // Gives scrolling and animations time to end, so the checks below see the settled state:
        // in every case nothing stays highlighted and no row stays swiped.
        s.host.advance(1);
        EXPECT_FALSE(highlighted());
        EXPECT_EQ(rows.calls, c.calls);
        EXPECT_EQ(t->indexPathForSelectedRow(), c.selected);
        EXPECT_FALSE(t->swipedRow());
    }
}

// Three sessions on one table, each starting from the rows the last one left: 4 rows become 3 by
// the minus, 4 by the plus and 3 again by the swipe.
TEST(ToolkitTableView, EditingCallsAndRowChanges) {
    Screen s;
    Rows rows;
    rows.items = {"a", "b", "c", "d"};
    auto t = std::make_shared<TableView>(Rect(0, 0, 320, 440), TableViewStyle::Grouped);
    t->setTableDelegate(&rows);
    t->setDataSource(&rows);
    s.window->addSubview(t);
    t->setEditing(true, false);
    auto cell = t->cellForRow({0, 1});
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->isEditing());
    cell->layoutIfNeeded();
    EXPECT_GT(cell->contentView()->frame().x(), 0) << "content indents in edit mode";
    // Minus, then the delete confirmation, tapped.
    auto minus = test::editingControlPoint(*cell);
    ASSERT_TRUE(minus);
    // The minus only brings up the confirmation. Nothing is committed until the Delete button is
    // tapped too, and in this mode no willBeginEditing or didEndEditing call is expected around
    // the commit.
    s.host.tap(*minus);
    EXPECT_TRUE(cell->showsDeleteConfirmation());
    auto confirm = test::deleteConfirmationPoint(*cell);
    ASSERT_TRUE(confirm);
    s.host.tap(*confirm);
    EXPECT_EQ(rows.calls, (std::vector<std::string>{"commitDelete 1"}));
    // Lets the row animation finish; only then can the frame of the moved cell be expected to
    // match rectForRow.
    s.host.advance(1);
    EXPECT_EQ(t->numberOfRows(0), 3);
    EXPECT_EQ(t->cellForRow({0, 1})->textLabel()->text(), "c");
    EXPECT_EQ(t->cellForRow({0, 1})->frame().y(), t->rectForRow({0, 1}).y());

    // Insert style.
    rows.calls.clear();
    rows.style = CellEditingStyle::Insert;
    // Editing is switched off and on again after the style changed, so the new session starts with
    // Insert and the rows show a plus.
    t->setEditing(false, false);
    t->setEditing(true, false);
    auto plus = test::editingControlPoint(*t->cellForRow({0, 0}));
    ASSERT_TRUE(plus);
    // Unlike the minus, one tap is enough: the insert is committed with no confirmation. "new"
    // takes row 0 and "a" moves down to row 1.
    s.host.tap(*plus);
    s.host.advance(1);
    EXPECT_EQ(rows.calls, (std::vector<std::string>{"commitInsert 0"}));
    EXPECT_EQ(t->numberOfRows(0), 4);
    EXPECT_EQ(t->cellForRow({0, 0})->textLabel()->text(), "new");
    EXPECT_EQ(t->cellForRow({0, 1})->textLabel()->text(), "a");

    // Swipe to delete: will-begin, confirmation, commit, did-end.
    rows.calls.clear();
    rows.style = CellEditingStyle::Delete;
    t->setEditing(false, false);
    // Swiping is tried outside edit mode, hence the switch just before. The height works out to 10
    // + 88 + 10 = 108.
    s.host.drag({250, 10 + 44 * 2 + 10}, {100, 10 + 44 * 2 + 10}, 0.1, 4, true);
    ASSERT_TRUE(t->swipedRow());
    // Taken from the table instead of being assumed, so the checks below do not depend on how much
    // space the grouped style leaves above its rows.
    int row = t->swipedRow()->row;
    auto swipedDelete = test::deleteConfirmationPoint(*t->cellForRow({0, row}));
    ASSERT_TRUE(swipedDelete);
    s.host.tap(*swipedDelete);
    s.host.advance(1);
    // Must stop the test on a wrong count, because the lines after it index the list.
    ASSERT_EQ(rows.calls.size(), 3u);
    EXPECT_EQ(rows.calls[0], "willBeginEditing " + std::to_string(row));
    EXPECT_EQ(rows.calls[1], "commitDelete " + std::to_string(row));
    EXPECT_EQ(rows.calls[2], "didEndEditing " + std::to_string(row));
    EXPECT_EQ(t->numberOfRows(0), 3);
}

namespace {

// Logs loading and appearance under its own name into a log shared by several controllers, so the
// order between them shows. The log is only pointed to and has to outlive the controller. Only
// loadView passes on to the base class; the appearance methods just record.
class Screenish : public ViewController {
public:
    // The title is taken from name_ because the parameter has already been moved from by then.
    Screenish(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) { setTitle(name_); }
    void loadView() override {
        log_->push_back(name_ + ".loadView");
        ViewController::loadView();
    }
    void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

}  // namespace

// One log follows three controllers through a navigation stack and a fourth behind a second tab.
// Each loadView is expected once, at the first showing, so a later return to a screen must not log
// it again.
TEST(ToolkitNavigation, AppearanceOrderOnPushPopAndTabSwitch) {
    Screen s;
    std::vector<std::string> log;
    auto a = std::make_shared<Screenish>("A", &log);
    auto b = std::make_shared<Screenish>("B", &log);
    auto c = std::make_shared<Screenish>("C", &log);
    auto nav = std::make_shared<NavigationController>(a);
    auto other = std::make_shared<Screenish>("T", &log);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, other});
    tabs->view()->setFrame(Rect(0, 20, 320, 460));
    setRootViewController(*s.window, tabs);
    // T is missing here: the controller of a tab that is not selected has not been loaded yet.
    EXPECT_EQ(log, (std::vector<std::string>{"A.loadView", "A.willAppear", "A.didAppear"}));

    log.clear();
    nav->pushViewController(b, true);
    // With an animated push the will calls come at once, while the did calls wait for the slide to
    // end; advancing the clock by 0.5 s brings them.
    EXPECT_EQ(log, (std::vector<std::string>{"B.loadView", "A.willDisappear", "B.willAppear"}));
    s.host.advance(0.5);
    EXPECT_EQ(log, (std::vector<std::string>{"B.loadView", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
    EXPECT_EQ(nav->navigationBar()->topItem()->title(), "B");

    // A push while a slide runs finishes the first slide first.
    log.clear();
    nav->popViewController(true);
    nav->pushViewController(c, false);
    // All nine calls arrive without moving the clock. The push first completes the pop, giving
    // B.didDisappear and A.didAppear, and only then loads C.
    EXPECT_EQ(log, (std::vector<std::string>{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear",
                                             "C.loadView", "A.willDisappear", "C.willAppear", "A.didDisappear", "C.didAppear"}));

    log.clear();
    // Two tabs share 320 points, so the second spans 160 to 320 with its middle at 240. The view
    // ends at 480, and 460 is 20 points above that edge.
    s.host.tap({240, 20 + 460 - 20});  // the second tab
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"T.loadView", "C.willDisappear", "T.willAppear", "C.didDisappear", "T.didAppear"}));

    log.clear();
    tabs->setSelectedIndex(0);
    // The stack holds A and C, as B was popped earlier. The log now covers two steps: the first
    // four entries are the tab switch, the last four the pop.
    nav->popToRootViewController(false);
    EXPECT_EQ(log, (std::vector<std::string>{"T.willDisappear", "C.willAppear", "T.didDisappear", "C.didAppear",
                                             "C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // A pushed screen that hides the bottom bar hides the tab bar.
    b->setHidesBottomBarWhenPushed(true);
    // B has been loaded before and is pushed a second time. Both moves are unanimated, so the tab
    // bar can be checked right after each.
    nav->pushViewController(b, false);
    EXPECT_TRUE(tabs->isTabBarHidden());
    nav->popViewController(false);
    EXPECT_FALSE(tabs->isTabBarHidden());
}

namespace {
// Entries read as tag:button index, so one log can tell the two stacked alerts apart.
class AlertLog : public AlertViewDelegate {
public:
    std::vector<std::string> calls;
    void alertViewClickedButton(AlertView* a, int i) override { calls.push_back("clicked " + std::to_string(a->tag()) + ":" + std::to_string(i)); }
    void alertViewDidDismiss(AlertView* a, int i) override { calls.push_back("dismissed " + std::to_string(a->tag()) + ":" + std::to_string(i)); }
};
}  // namespace

TEST(ToolkitAlert, ButtonsDismissalByCodeAndStacking) {
    Screen s;
    AlertLog log;
    // The cancel button comes first and the others follow in order: Cancel is 0, Retry 1 and Allow
    // 2.
    auto a = std::make_shared<AlertView>("Title", "Message", std::string("Cancel"), std::vector<std::string>{"Retry", "Allow"});
    a->setTag(2);
    a->setDelegate(&log);
    EXPECT_EQ(a->cancelButtonIndex(), 0);
    EXPECT_EQ(a->buttonTitle(0), "Cancel");
    EXPECT_EQ(a->buttonTitle(2), "Allow");
    // Starts at -1, which is no button's index, so the check before the fade ends can tell "not
    // called yet" from a dismissal with button 0.
    int dismissedWith = -1;
    a->onDismiss = [&](int i) { dismissedWith = i; };
    a->show();
    s.host.advance(0.5);
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);

    // A second alert stacks on top and takes the touches; the first waits.
    auto b = std::make_shared<AlertView>("", "Second", std::string("OK"));
    b->setTag(7);
    b->setDelegate(&log);
    b->show();
    s.host.advance(0.5);
    EXPECT_EQ(AlertView::topAlert(), b);
    EXPECT_TRUE(a->isHidden());
    // Tap the OK button where it is drawn.
    b->layoutIfNeeded();
    // With a single button, the last subview is taken to be OK. Its frame is relative to the
    // alert, so the centre has to be converted before it can serve as a tap on the screen.
    Rect okFrame = b->subviews().back()->frame();
    Point ok = b->convertToScreen(okFrame.center());
    s.host.tap(ok);
    s.host.advance(0.5);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"clicked 7:0", "dismissed 7:0"}));
    EXPECT_FALSE(a->isHidden());

    // Message changes while shown; dismissal by code calls did-dismiss, not clicked.
    a->setMessage("Changed");
    log.calls.clear();
    // Dismisses with Retry's index but without a tap, so only "dismissed 2:1" may be logged.
    a->dismiss(1, true);
    EXPECT_EQ(dismissedWith, -1) << "after the fade";
    s.host.advance(0.5);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"dismissed 2:1"}));
    EXPECT_EQ(dismissedWith, 1);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // Uses another index and no animation on an alert that is already gone; a second report would
    // show at once as an extra log entry.
    a->dismiss(0, false);
    EXPECT_EQ(log.calls.size(), 1u) << "a second dismissal does nothing";
}

namespace {
class EditLog : public TextFieldDelegate {
public:
    std::vector<std::string> calls;
    bool refuseDigits = false;
    int returns = 0;
    // Logs each proposed edit as location,length:replacement before deciding, so refused edits are
    // recorded too. One digit refuses the whole replacement. Looking at single bytes is enough,
    // since the bytes of a non-ASCII character in UTF-8 never fall between '0' and '9'.
    bool shouldChangeCharacters(TextField*, TextRange r, const std::string& rep) override {
        calls.push_back(std::to_string(r.location) + "," + std::to_string(r.length) + ":" + rep);
        if (refuseDigits)
            for (char c : rep)
                if (c >= '0' && c <= '9') return false;
        return true;
    }
    bool textFieldShouldReturn(TextField* f) override {
        returns++;
        // The delegate gives up the focus itself; the test relies on this when it expects the
        // field to have lost it after Return.
        f->resignFirstResponder();
        return true;
    }
};
}  // namespace

TEST(ToolkitTextField, EditRangesAreInUtf16UnitsAndTheDelegateDecides) {
    Screen s;
    auto f = std::make_shared<TextField>(Rect(10, 100, 300, 31));
    EditLog log;
    f->setDelegate(&log);
    f->setReturnKeyType(ReturnKeyType::Done);
    s.window->addSubview(f);
    s.host.tap({50, 115});
    ASSERT_TRUE(f->isFirstResponder());
    s.host.type("Радио");
    s.host.type("😀");
    s.host.pressKey(Key::Backspace);
    s.host.pressKey(Key::Left);
    s.host.pressKey(Key::Backspace);
    s.host.pressKey(Key::End);
    Application::shared().setPasteboardString("FM\nx");
    s.host.pressKey(Key::Paste);
    // "Радио" is 5 units, though 10 bytes in UTF-8, and the emoji is 2, so the first Backspace
    // removes 5,2. Left then moves the caret from 5 to 4 and the next Backspace removes 3,1, the
    // "и". End returns to 4, where the paste arrives with its line break turned into a space.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"0,0:Радио", "5,0:😀", "5,2:", "3,1:", "4,0:FM x"}));
    EXPECT_EQ(f->text(), "Радо" "FM x");
    log.refuseDigits = true;
    // The delegate refuses the digit, so the text must stay exactly as it was after the paste.
    s.host.type("9");
    EXPECT_EQ(f->text(), "РадоFM x");
    s.host.pressKey(Key::Return);
    EXPECT_EQ(log.returns, 1);
    EXPECT_FALSE(f->isFirstResponder());
    // Typing without focus goes nowhere.
    s.host.type("zzz");
    EXPECT_EQ(f->text(), "РадоFM x");

    // The number pad types digits only.
    auto n = std::make_shared<TextField>(Rect(10, 200, 300, 31));
    n->setKeyboardType(KeyboardType::NumberPad);
    s.window->addSubview(n);
    ASSERT_TRUE(n->becomeFirstResponder());
    // This field has no delegate, so the filtering is its own. It drops just the "a" and keeps the
    // digits around it, where EditLog would refuse the whole string.
    s.host.type("12a8");
    EXPECT_EQ(n->text(), "128");
}
