#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"

namespace kvn::ui {

namespace {

class PlainHeader : public View {
public:
    std::string title;
    bool footer = false;
    void draw(gfx::Context& ctx, const Rect& b) override {
        if (!footer) ctx.fillRectWithGradient(b, Color::rgb(144, 159, 170, 0.95), Color::rgb(184, 193, 200, 0.95));
        gfx::TextStyle st;
        st.font = gfx::Font::boldSystem(footer ? 14 : 18);
        st.color = footer ? Color::rgb(76, 86, 108) : Color::whiteColor();
        gfx::text::draw(ctx, title, Rect(b.x() + 12, b.y(), b.width() - 24, b.height()), st);
    }
};

class GroupedTitle : public View {
public:
    std::string title;
    bool footer = false;
    void draw(gfx::Context& ctx, const Rect& b) override {
        gfx::TextStyle st;
        st.font = footer ? gfx::Font::system(15) : gfx::Font::boldSystem(17);
        st.color = Color::rgb(76, 86, 108);
        st.numberOfLines = footer ? 0 : 1;
        st.alignment = footer ? TextAlignment::Center : TextAlignment::Left;
        Rect r(b.x() + 20, b.y() + (footer ? 4 : 8), b.width() - 40, b.height() - (footer ? 8 : 14));
        gfx::TextStyle sh = st;
        sh.color = Color::white(1, 0.8);
        gfx::text::draw(ctx, title, r.offsetBy(0, 1), sh, !footer);
        gfx::text::draw(ctx, title, r, st, !footer);
    }
};

}  // namespace

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setBackgroundColor(style == TableViewStyle::Grouped ? Color::rgb(197, 204, 212) : Color::whiteColor());
    setAlwaysBounceVertical(true);
    if (style == TableViewStyle::Grouped) separatorColor_ = Color::rgb(171, 171, 171);
}

TableView::~TableView() = default;

void TableView::setRowHeight(double h) {
    if (h == rowHeight_) return;
    rowHeight_ = h;
    reloadData();
}

void TableView::setSeparatorColor(const Color& c) {
    separatorColor_ = c;
    for (auto& [ip, cell] : visible_) configureCell(cell, ip);
}

void TableView::setSeparatorStyle(SeparatorStyle s) {
    separatorStyle_ = s;
    for (auto& [ip, cell] : visible_) configureCell(cell, ip);
}

void TableView::setTableHeaderView(const ViewRef& v) {
    if (tableHeader_) tableHeader_->removeFromSuperview();
    tableHeader_ = v;
    if (v) addSubview(v);
    reloadData();
}

void TableView::setTableFooterView(const ViewRef& v) {
    if (tableFooter_) tableFooter_->removeFromSuperview();
    tableFooter_ = v;
    if (v) addSubview(v);
    reloadData();
}

void TableView::enqueue(const TableViewCellRef& c) {
    c->removeFromSuperview();
    c->setHighlighted(false, false);
    if (!c->reuseIdentifier().empty()) reuse_[c->reuseIdentifier()].push_back(c);
}

TableViewCellRef TableView::dequeueReusableCell(const std::string& identifier) {
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) return nullptr;
    TableViewCellRef c = it->second.back();
    it->second.pop_back();
    c->prepareForReuse();
    return c;
}

void TableView::reloadData() {
    endSwipe();
    // Last row first, so that the first row gets its old cell back.
    for (auto it = visible_.rbegin(); it != visible_.rend(); ++it) enqueue(it->second);
    visible_.clear();
    selected_.reset();
    needsReload_ = true;
    setNeedsLayout();
}

int TableView::numberOfRows(int section) const {
    const_cast<TableView*>(this)->layoutIfNeeded();
    if (section < 0 || section >= (int)sections_.size()) return 0;
    return (int)sections_[(size_t)section].rowHeights.size();
}

ViewRef TableView::makeTitleView(const std::string& title, bool header, double height) {
    if (style_ == TableViewStyle::Grouped) {
        auto v = std::make_shared<GroupedTitle>();
        v->title = title;
        v->footer = !header;
        v->setFrame(Rect(0, 0, frame().width(), height));
        return v;
    }
    auto v = std::make_shared<PlainHeader>();
    v->title = title;
    v->footer = !header;
    v->setFrame(Rect(0, 0, frame().width(), height));
    return v;
}

void TableView::rebuildGeometry(bool askViews) {
    std::vector<Section> old = std::move(sections_);
    sections_.clear();
    int n = dataSource_ ? std::max(0, dataSource_->numberOfSections(this)) : 0;
    double y = tableHeader_ ? tableHeader_->frame().height() : 0;
    bool grouped = style_ == TableViewStyle::Grouped;
    for (int s = 0; s < n; ++s) {
        Section sec;
        if (!askViews && s < (int)old.size()) {
            sec.headerTitle = old[(size_t)s].headerTitle;
            sec.footerTitle = old[(size_t)s].footerTitle;
            sec.headerView = old[(size_t)s].headerView;
            sec.footerView = old[(size_t)s].footerView;
        } else {
            sec.headerTitle = dataSource_->titleForHeader(this, s);
            sec.footerTitle = dataSource_->titleForFooter(this, s);
            if (tdelegate_) {
                sec.headerView = tdelegate_->viewForHeader(this, s);
                sec.footerView = tdelegate_->viewForFooter(this, s);
            }
        }
        sec.top = y;
        double hh = tdelegate_ ? tdelegate_->heightForHeader(this, s) : -1;
        if (hh < 0) {
            if (sec.headerView)
                hh = sec.headerView->frame().height();
            else if (!sec.headerTitle.empty())
                hh = grouped ? 46 : 22;
            else
                hh = grouped ? 10 : 0;
        }
        sec.headerHeight = hh;
        y += hh;
        sec.rowsTop = y;
        int rows = std::max(0, dataSource_->numberOfRows(this, s));
        for (int r = 0; r < rows; ++r) {
            double rh = tdelegate_ ? tdelegate_->heightForRow(this, {s, r}) : -1;
            if (rh < 0) rh = rowHeight_;
            sec.rowTops.push_back(y);
            sec.rowHeights.push_back(rh);
            y += rh;
        }
        double fh = tdelegate_ ? tdelegate_->heightForFooter(this, s) : -1;
        if (fh < 0) {
            if (sec.footerView)
                fh = sec.footerView->frame().height();
            else if (!sec.footerTitle.empty())
                fh = grouped ? std::max(30.0, gfx::text::wrappedHeight(sec.footerTitle, gfx::Font::system(15), frame().width() - 40) + 12) : 22;
            else
                fh = grouped ? 10 : 0;
        }
        sec.footerHeight = fh;
        y += fh;
        sec.bottom = y;
        sections_.push_back(std::move(sec));
    }
    if (tableFooter_) {
        Rect f = tableFooter_->frame();
        tableFooter_->setFrame(Rect(f.x(), y, f.width(), f.height()));
        y += f.height();
    }
    if (tableHeader_) {
        Rect f = tableHeader_->frame();
        tableHeader_->setFrame(Rect(f.x(), 0, f.width(), f.height()));
    }
    setContentSize({frame().width(), y});
    placeHeadersAndFooters();
}

void TableView::placeHeadersAndFooters() {
    for (auto& v : sectionViews_) v->removeFromSuperview();
    sectionViews_.clear();
    for (auto& sec : sections_) {
        ViewRef h = sec.headerView;
        if (!h && !sec.headerTitle.empty() && sec.headerHeight > 0) h = sec.headerView = makeTitleView(sec.headerTitle, true, sec.headerHeight);
        if (h) {
            Rect f = h->frame();
            h->setFrame(Rect(f.x(), sec.top + std::max(0.0, sec.headerHeight - f.height()), f.width(), f.height()));
            addSubview(h);
            sectionViews_.push_back(h);
        }
        ViewRef ft = sec.footerView;
        if (!ft && !sec.footerTitle.empty() && sec.footerHeight > 0) ft = sec.footerView = makeTitleView(sec.footerTitle, false, sec.footerHeight);
        if (ft) {
            Rect f = ft->frame();
            ft->setFrame(Rect(f.x(), sec.bottom - sec.footerHeight, f.width(), f.height()));
            addSubview(ft);
            sectionViews_.push_back(ft);
        }
    }
}

Rect TableView::rectForRow(IndexPath ip) const {
    const_cast<TableView*>(this)->layoutIfNeeded();
    if (ip.section < 0 || ip.section >= (int)sections_.size()) return {};
    const Section& s = sections_[(size_t)ip.section];
    if (ip.row < 0 || ip.row >= (int)s.rowTops.size()) return {};
    return Rect(0, s.rowTops[(size_t)ip.row], frame().width(), s.rowHeights[(size_t)ip.row]);
}

Rect TableView::rectForSection(int section) const {
    const_cast<TableView*>(this)->layoutIfNeeded();
    if (section < 0 || section >= (int)sections_.size()) return {};
    const Section& s = sections_[(size_t)section];
    return Rect(0, s.top, frame().width(), s.bottom - s.top);
}

GroupedPosition TableView::positionOf(IndexPath ip) const {
    int n = ip.section < (int)sections_.size() ? (int)sections_[(size_t)ip.section].rowHeights.size() : 0;
    if (n <= 1) return GroupedPosition::Single;
    if (ip.row == 0) return GroupedPosition::Top;
    if (ip.row == n - 1) return GroupedPosition::Bottom;
    return GroupedPosition::Middle;
}

CellEditingStyle TableView::editingStyleFor(IndexPath ip) {
    if (dataSource_ && !dataSource_->canEditRow(this, ip)) return CellEditingStyle::None;
    return tdelegate_ ? tdelegate_->editingStyleForRow(this, ip) : CellEditingStyle::Delete;
}

void TableView::configureCell(const TableViewCellRef& c, IndexPath ip) {
    c->setFrame(rectForRow(ip));
    c->setTableStyle({}, style_ == TableViewStyle::Grouped, positionOf(ip), separatorColor_,
                     separatorStyle_ == SeparatorStyle::SingleLine);
    if (editing_) {
        c->setEditingStyle({}, editingStyleFor(ip));
        c->setShouldIndentWhileEditing(!tdelegate_ || tdelegate_->shouldIndentWhileEditingRow(this, ip));
    }
    c->setEditing(editing_ && c->editingStyle() != CellEditingStyle::None, false);
    c->setSelected(selected_ && *selected_ == ip, false);
}

void TableView::layoutSubviews() {
    if (needsReload_) {
        needsReload_ = false;
        rebuildGeometry(true);
    }
    Rect vis = bounds();
    std::set<IndexPath> want;
    for (int s = 0; s < (int)sections_.size(); ++s) {
        const Section& sec = sections_[(size_t)s];
        if (sec.bottom < vis.minY() || sec.top > vis.maxY()) continue;
        auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), vis.minY());
        size_t r = first == sec.rowTops.begin() ? 0 : (size_t)(first - sec.rowTops.begin() - 1);
        for (; r < sec.rowTops.size() && sec.rowTops[r] < vis.maxY(); ++r)
            if (sec.rowTops[r] + sec.rowHeights[r] > vis.minY()) want.insert({s, (int)r});
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!want.count(it->first)) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath& ip : want) {
        auto it = visible_.find(ip);
        if (it != visible_.end()) {
            it->second->setFrame(rectForRow(ip));
            continue;
        }
        if (!dataSource_) continue;
        TableViewCellRef c = dataSource_->cellForRow(this, ip);
        if (!c) continue;
        visible_[ip] = c;
        // A data source may keep its cells after the table is gone.
        c->setCommitHandler({}, [table = weak_from_this()](TableViewCell& cell, CellEditingStyle s) {
            if (auto t = table.lock()) static_cast<TableView*>(t.get())->commitRow(cell, s);
        });
        // Cells under the section headers and footers.
        insertSubview(c, 0);
        configureCell(c, ip);
        if (tdelegate_) tdelegate_->willDisplayCell(this, c.get(), ip);
    }
}

std::vector<TableViewCellRef> TableView::visibleCells() {
    layoutIfNeeded();
    std::vector<TableViewCellRef> out;
    for (auto& [ip, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    layoutIfNeeded();
    std::vector<IndexPath> out;
    for (auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

TableViewCellRef TableView::cellForRow(IndexPath ip) {
    layoutIfNeeded();
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto& [ip, c] : visible_)
        if (c.get() == cell) return ip;
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
    layoutIfNeeded();
    for (int s = 0; s < (int)sections_.size(); ++s) {
        const Section& sec = sections_[(size_t)s];
        for (size_t r = 0; r < sec.rowTops.size(); ++r)
            if (p.y >= sec.rowTops[r] && p.y < sec.rowTops[r] + sec.rowHeights[r]) return IndexPath{s, (int)r};
    }
    return std::nullopt;
}

void TableView::selectRow(IndexPath ip, bool animated, TableScrollPosition pos) {
    layoutIfNeeded();
    if (selected_ && *selected_ != ip)
        if (auto c = cellForRow(*selected_)) c->setSelected(false, false);
    if (rectForRow(ip).isEmpty()) {
        selected_.reset();
        return;
    }
    selected_ = ip;
    if (auto c = cellForRow(ip)) c->setSelected(true, animated);
    if (pos != TableScrollPosition::None) scrollToRow(ip, pos, animated);
}

void TableView::deselectRow(IndexPath ip, bool animated) {
    if (selected_ && *selected_ == ip) selected_.reset();
    if (auto c = cellForRow(ip)) c->setSelected(false, animated);
}

void TableView::scrollToRow(IndexPath ip, TableScrollPosition pos, bool animated) {
    Rect r = rectForRow(ip);
    if (r.isEmpty()) return;
    double h = frame().height();
    Point o = contentOffset();
    switch (pos) {
        case TableScrollPosition::Top: o.y = r.minY(); break;
        case TableScrollPosition::Middle: o.y = r.midY() - h / 2; break;
        case TableScrollPosition::Bottom: o.y = r.maxY() - h; break;
        case TableScrollPosition::None:
            if (r.minY() < o.y) o.y = r.minY();
            else if (r.maxY() > o.y + h) o.y = r.maxY() - h;
            break;
    }
    o.y = std::clamp(o.y, 0.0, std::max(0.0, contentSize().height - h));
    setContentOffset(o, animated);
}

void TableView::setEditing(bool editing, bool animated) {
    endSwipe();
    editing_ = editing;
    layoutIfNeeded();
    for (auto& [ip, c] : visible_) {
        c->setEditingStyle({}, editingStyleFor(ip));
        c->setShouldIndentWhileEditing(!tdelegate_ || tdelegate_->shouldIndentWhileEditingRow(this, ip));
        c->setEditing(editing && c->editingStyle() != CellEditingStyle::None, animated);
    }
}

void TableView::insertRows(const std::vector<IndexPath>& ips, RowAnimation anim) {
    layoutIfNeeded();
    std::vector<IndexPath> sorted = ips;
    std::sort(sorted.begin(), sorted.end());
    std::map<IndexPath, TableViewCellRef> moved;
    for (auto& [ip, c] : visible_) {
        IndexPath n = ip;
        for (const IndexPath& ins : sorted)
            if (ins.section == n.section && ins.row <= n.row) n.row++;
        moved[n] = c;
    }
    visible_ = std::move(moved);
    if (selected_) {
        for (const IndexPath& ins : sorted)
            if (ins.section == selected_->section && ins.row <= selected_->row) selected_->row++;
    }
    rebuildGeometry(false);
    bool animate = anim != RowAnimation::None;
    if (animate) Animation::begin("insertRows"), Animation::setDuration(0.3);
    for (auto& [ip, c] : visible_) configureCell(c, ip);
    if (animate) Animation::commit();
    layoutSubviews();
    if (animate) {
        for (const IndexPath& ip : sorted)
            if (auto c = cellForRow(ip)) {
                Rect to = c->frame();
                Animation::withoutAnimation([&] {
                    c->setAlpha(0);
                    if (anim == RowAnimation::Top) c->setFrame(to.offsetBy(0, -to.height()));
                });
                Animation::animate(0.3, [&] {
                    c->setAlpha(1);
                    c->setFrame(to);
                });
            }
    }
}

void TableView::deleteRows(const std::vector<IndexPath>& ips, RowAnimation anim) {
    layoutIfNeeded();
    std::set<IndexPath> gone(ips.begin(), ips.end());
    if (swipeRow_ && gone.count(*swipeRow_)) swipeRow_.reset();
    std::map<IndexPath, TableViewCellRef> moved;
    for (auto& [ip, c] : visible_) {
        if (gone.count(ip)) {
            c->showDeleteConfirmation({}, false);
            enqueue(c);
            continue;
        }
        IndexPath n = ip;
        for (const IndexPath& d : gone)
            if (d.section == ip.section && d.row < ip.row) n.row--;
        moved[n] = c;
    }
    visible_ = std::move(moved);
    if (selected_) {
        if (gone.count(*selected_)) {
            selected_.reset();
        } else {
            int dec = 0;
            for (const IndexPath& d : gone)
                if (d.section == selected_->section && d.row < selected_->row) dec++;
            selected_->row -= dec;
        }
    }
    rebuildGeometry(false);
    // The content may have shrunk below the offset.
    Point o = contentOffset();
    double maxY = std::max(0.0, contentSize().height - frame().height());
    if (o.y > maxY) setContentOffset({o.x, maxY});
    bool animate = anim != RowAnimation::None;
    if (animate) Animation::begin("deleteRows"), Animation::setDuration(0.3);
    for (auto& [ip, c] : visible_) configureCell(c, ip);
    if (animate) Animation::commit();
    layoutSubviews();
}

void TableView::swipeToDelete(IndexPath ip) {
    if (editing_ || !dataSource_) return;
    if (editingStyleFor(ip) != CellEditingStyle::Delete) return;
    endSwipe();
    auto c = cellForRow(ip);
    if (!c) return;
    swipeRow_ = ip;
    if (tdelegate_) tdelegate_->willBeginEditingRow(this, ip);
    c->setEditingStyle({}, CellEditingStyle::Delete);
    c->showDeleteConfirmation({}, true);
}

void TableView::endSwipe() {
    if (!swipeRow_) return;
    IndexPath ip = *swipeRow_;
    swipeRow_.reset();
    if (auto it = visible_.find(ip); it != visible_.end()) it->second->showDeleteConfirmation({}, false);
    if (tdelegate_) tdelegate_->didEndEditingRow(this, ip);
}

bool TableView::shouldBeginPan(const Touch& t, Point delta) {
    swipePan_ = false;
    if (!editing_ && std::fabs(delta.x) > std::fabs(delta.y) * 1.5 && delta.x < 0 && dataSource_) {
        auto ip = indexPathForRowAtPoint(convertFromScreen(t.startScreenLocation));
        if (ip && editingStyleFor(*ip) == CellEditingStyle::Delete && cellForRow(*ip)) {
            swipePan_ = true;
            return true;
        }
    }
    return ScrollView::shouldBeginPan(t, delta);
}

void TableView::panBegan(const Touch& t) {
    if (swipePan_) {
        if (auto ip = indexPathForRowAtPoint(convertFromScreen(t.startScreenLocation))) {
            if (auto c = cellForRow(*ip)) c->setHighlighted(false, false);
            swipeToDelete(*ip);
        }
        return;
    }
    endSwipe();
    ScrollView::panBegan(t);
}

void TableView::panMoved(const Touch& t) {
    if (!swipePan_) ScrollView::panMoved(t);
}

void TableView::panEnded(const Touch& t) {
    if (swipePan_) {
        swipePan_ = false;
        return;
    }
    ScrollView::panEnded(t);
}

TableViewCellRef TableView::rowCellOfTouch(const Touch& t) const {
    auto touched = t.view.lock();
    if (!touched) return nullptr;
    for (auto& [ip, c] : visible_)
        if (touched->isDescendantOf(c.get())) return c;
    return nullptr;
}

void TableView::touchesBegan(const Touch& t) {
    touchedRow_.reset();
    auto c = rowCellOfTouch(t);
    if (!c) return ScrollView::touchesBegan(t);
    touchedRow_ = c;
    rowTouchBegan(*c);
}

void TableView::touchesMoved(const Touch& t) {
    if (!rowCellOfTouch(t)) ScrollView::touchesMoved(t);
}

void TableView::touchesEnded(const Touch& t) {
    auto c = touchedRow_.lock();
    touchedRow_.reset();
    if (!c) {
        // Not a row's touch (a header, a footer): on up the chain.
        if (!rowCellOfTouch(t)) ScrollView::touchesEnded(t);
        return;
    }
    if (c->bounds().contains(t.locationIn(c.get())))
        rowTapped(*c);
    else
        rowTouchCancelled(*c);
}

void TableView::touchesCancelled(const Touch& t) {
    auto c = touchedRow_.lock();
    touchedRow_.reset();
    if (c)
        rowTouchCancelled(*c);
    else if (!rowCellOfTouch(t))
        ScrollView::touchesCancelled(t);
}

void TableView::rowTouchBegan(TableViewCell& c) {
    suppressTap_ = false;
    if (swipeRow_) {
        // A touch while a delete button shows only puts it away.
        auto ip = indexPathForCell(&c);
        if (!(ip && *ip == *swipeRow_)) {
            endSwipe();
            suppressTap_ = true;
            return;
        }
        suppressTap_ = true;
        return;
    }
    bool allowed = editing_ ? allowsSelectionDuringEditing_ : allowsSelection_;
    if (allowed) c.setHighlighted(true, false);
}

void TableView::rowTouchCancelled(TableViewCell& c) { c.setHighlighted(false, false); }

void TableView::rowTapped(TableViewCell& c) {
    TableViewCellRef keep = std::static_pointer_cast<TableViewCell>(c.shared_from_this());
    c.setHighlighted(false, false);
    if (suppressTap_) {
        suppressTap_ = false;
        return;
    }
    bool allowed = editing_ ? allowsSelectionDuringEditing_ : allowsSelection_;
    auto ip = indexPathForCell(&c);
    if (!allowed || !ip) return;
    std::optional<IndexPath> target = tdelegate_ ? tdelegate_->willSelectRow(this, *ip) : ip;
    if (!target) return;
    std::optional<IndexPath> old = selected_;
    if (old && *old != *target) {
        selected_.reset();
        if (auto oc = cellForRow(*old)) oc->setSelected(false, false);
        if (tdelegate_) tdelegate_->didDeselectRow(this, *old);
    }
    selected_ = *target;
    if (auto nc = cellForRow(*target)) nc->setSelected(true, false);
    if (tdelegate_) tdelegate_->didSelectRow(this, *target);
}

void TableView::commitRow(TableViewCell& c, CellEditingStyle s) {
    TableViewCellRef keep = std::static_pointer_cast<TableViewCell>(c.shared_from_this());
    auto ip = indexPathForCell(&c);
    if (!ip || !dataSource_) return;
    bool wasSwipe = swipeRow_ && *swipeRow_ == *ip;
    dataSource_->commitEditingStyle(this, s, *ip);
    if (wasSwipe) {
        if (swipeRow_ && *swipeRow_ == *ip) swipeRow_.reset();
        keep->showDeleteConfirmation({}, false);
        if (tdelegate_) tdelegate_->didEndEditingRow(this, *ip);
    }
}

void TableView::draw(gfx::Context& ctx, const Rect& r) { ScrollView::draw(ctx, r); }

}  // namespace kvn::ui
