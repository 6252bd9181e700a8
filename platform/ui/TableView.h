#pragma once
// Table views, plain and grouped: sections and rows from a data source,
// fixed (or per-row) heights, header and footer views, cell reuse by
// identifier, selection, scrolling to a row, and editing (edit mode, delete
// and insert styles, swipe to delete, inserting and deleting rows).
// Grouped cells are as wide as the table; their background is inset 10
// points on each side. Main loop only.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace kvn::ui {

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewStyle { Plain, Grouped };
enum class TableScrollPosition { None, Top, Middle, Bottom };
enum class RowAnimation { None, Fade, Right, Left, Top, Bottom, Middle };
enum class SeparatorStyle { None, SingleLine };

class TableView;

// The data source must outlive the table or clear itself.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView*) { return 1; }
    virtual int numberOfRows(TableView*, int section) = 0;
    virtual TableViewCellRef cellForRow(TableView*, IndexPath ip) = 0;
    virtual std::string titleForHeader(TableView*, int) { return ""; }
    virtual std::string titleForFooter(TableView*, int) { return ""; }
    virtual bool canEditRow(TableView*, IndexPath) { return true; }
    virtual void commitEditingStyle(TableView*, CellEditingStyle, IndexPath) {}
};

// Heights: a negative answer means "use the table's default".
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual double heightForRow(TableView*, IndexPath) { return -1; }
    virtual double heightForHeader(TableView*, int) { return -1; }
    virtual double heightForFooter(TableView*, int) { return -1; }
    virtual ViewRef viewForHeader(TableView*, int) { return nullptr; }
    virtual ViewRef viewForFooter(TableView*, int) { return nullptr; }
    virtual std::optional<IndexPath> willSelectRow(TableView*, IndexPath ip) { return ip; }
    virtual void didSelectRow(TableView*, IndexPath) {}
    virtual void didDeselectRow(TableView*, IndexPath) {}
    virtual void willDisplayCell(TableView*, TableViewCell*, IndexPath) {}
    virtual CellEditingStyle editingStyleForRow(TableView*, IndexPath) { return CellEditingStyle::Delete; }
    virtual void willBeginEditingRow(TableView*, IndexPath) {}
    virtual void didEndEditingRow(TableView*, IndexPath) {}
    virtual bool shouldIndentWhileEditingRow(TableView*, IndexPath) { return true; }
    virtual void accessoryButtonTapped(TableView*, IndexPath) {}
};

class TableView : public ScrollView {
public:
    explicit TableView(const Rect& frame = Rect(), TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    void setDataSource(TableViewDataSource* d) { dataSource_ = d; reloadData(); }
    TableViewDataSource* dataSource() const { return dataSource_; }
    void setTableDelegate(TableViewDelegate* d) { tdelegate_ = d; setDelegate(d); }
    TableViewDelegate* tableDelegate() const { return tdelegate_; }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    void setSeparatorColor(const Color& c);
    void setSeparatorStyle(SeparatorStyle s);
    void setTableHeaderView(const ViewRef& v);
    void setTableFooterView(const ViewRef& v);
    ViewRef tableHeaderView() const { return tableHeader_; }
    ViewRef tableFooterView() const { return tableFooter_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }

    void reloadData();
    int numberOfSections() const { return (int)sections_.size(); }
    int numberOfRows(int section) const;
    TableViewCellRef dequeueReusableCell(const std::string& identifier);

    std::vector<TableViewCellRef> visibleCells();
    std::vector<IndexPath> indexPathsForVisibleRows();
    TableViewCellRef cellForRow(IndexPath ip);
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point p);
    Rect rectForRow(IndexPath ip) const;
    Rect rectForSection(int section) const;

    // Selection (programmatic changes call no delegate).
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRow(IndexPath ip, bool animated, TableScrollPosition pos);
    void deselectRow(IndexPath ip, bool animated);
    void scrollToRow(IndexPath ip, TableScrollPosition pos, bool animated);

    // Editing.
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    void insertRows(const std::vector<IndexPath>& ips, RowAnimation anim);
    void deleteRows(const std::vector<IndexPath>& ips, RowAnimation anim);
    void beginUpdates() {}
    void endUpdates() {}
    // The row showing a swipe's delete button, if any.
    std::optional<IndexPath> swipedRow() const { return swipeRow_; }

    void layoutSubviews() override;
    void draw(gfx::Context& ctx, const Rect& r) override;
    bool shouldBeginPan(const Touch& t, Point delta) override;
    void panBegan(const Touch& t) override;
    void panMoved(const Touch& t) override;
    void panEnded(const Touch& t) override;
    // Touches on a row's cell (its own buttons and controls aside) pass up
    // to the table, which finds the row and acts: highlight on touch down,
    // select on a tap, unhighlight when the finger leaves or a drag takes the
    // touch. Other touches (headers, footers) go on up as before.
    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void touchesCancelled(const Touch& t) override;

private:
    struct Section {
        double top = 0, headerHeight = 0, footerHeight = 0;
        std::vector<double> rowTops, rowHeights;
        std::string headerTitle, footerTitle;
        ViewRef headerView, footerView;
        double rowsTop = 0, bottom = 0;
    };
    void rebuildGeometry(bool askViews);
    void enqueue(const TableViewCellRef& c);
    void configureCell(const TableViewCellRef& c, IndexPath ip);
    GroupedPosition positionOf(IndexPath ip) const;
    CellEditingStyle editingStyleFor(IndexPath ip);
    // A horizontal drag on a row that deletes: its Delete button shows.
    void swipeToDelete(IndexPath ip);
    void endSwipe();
    void placeHeadersAndFooters();
    ViewRef makeTitleView(const std::string& title, bool header, double height);
    // The shown row whose cell holds the touched view, if any.
    TableViewCellRef rowCellOfTouch(const Touch& t) const;
    void rowTouchBegan(TableViewCell& c);
    void rowTouchCancelled(TableViewCell& c);
    void rowTapped(TableViewCell& c);
    // A row's plus or Delete button was pressed (the cell's commit handler).
    void commitRow(TableViewCell& c, CellEditingStyle s);

    TableViewStyle style_;
    TableViewDataSource* dataSource_ = nullptr;  // not owned
    TableViewDelegate* tdelegate_ = nullptr;     // not owned
    double rowHeight_ = 44;
    Color separatorColor_ = Color::separatorGray();
    SeparatorStyle separatorStyle_ = SeparatorStyle::SingleLine;
    ViewRef tableHeader_, tableFooter_;
    bool allowsSelection_ = true, allowsSelectionDuringEditing_ = false;
    std::vector<Section> sections_;
    std::map<IndexPath, TableViewCellRef> visible_;
    std::map<std::string, std::vector<TableViewCellRef>> reuse_;
    std::optional<IndexPath> selected_;
    bool editing_ = false;
    std::optional<IndexPath> swipeRow_;
    bool swipePan_ = false;
    bool needsReload_ = true;
    std::vector<ViewRef> sectionViews_;  // header and footer views shown
    // The row under the finger, from touch down until the touch ends or is
    // cancelled (one touch at a time).
    std::weak_ptr<TableViewCell> touchedRow_;
    // The touch down only put a swipe's Delete button away: its tap selects nothing.
    bool suppressTap_ = false;
};

using TableViewRef = std::shared_ptr<TableView>;

}  // namespace kvn::ui
