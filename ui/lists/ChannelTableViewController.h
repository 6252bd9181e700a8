#pragma once
// The stations of one category, the one station list of the first tab, shown
// for each category in turn: pages of the catalogue with a "show more" row
// while the server has further pages, and for the user's own stations an edit
// mode (an add row on top, deletion, the station form). Main loop only.
#include <memory>
#include <optional>

#include "core/Category.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Controls.h"
#include "ui/lists/UITableViewControllerTemplate.h"

namespace kvn {

class ChannelTableViewController : public UITableViewControllerTemplate {
public:
    ChannelTableViewController() = default;

    const CategoryRef& category() const { return category_; }
    void setCategory(const CategoryRef& c);

    int numberOfRows(ui::TableView*, int) override;
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;
    // The reply of the next page of `category`, the list's category when
    // it was asked for.
    void loadStationCompleted(const std::optional<Value>& reply, const CategoryRef& category);

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override {}

    // Edit mode of the user-stations category.
    void setEditing(bool editing, bool animated);
    ui::CellEditingStyle editingStyleForRow(ui::TableView*, ui::IndexPath ip) override;
    void commitEditingStyle(ui::TableView*, ui::CellEditingStyle style, ui::IndexPath ip) override;
    void willBeginEditingRow(ui::TableView*, ui::IndexPath) override;
    void didEndEditingRow(ui::TableView*, ui::IndexPath) override;
    void enterEditMode();
    void leaveEditMode();
    void initEditButton();
    void checkForEditButton();
    void customsUpdated();
    bool edit() const { return edit_; }

    // ---- Pages of a category (the interim loading screen uses them too) ----
    // Sends server command 5 for page `page` of the category.
    static void requestPage(const CategoryRef& category, int page,
                            std::function<void(const std::optional<Value>&)> done);
    // Applies a page reply to the category it was asked for, whatever list is
    // shown by then (last-page mark, new stations, their saved stream
    // choices, the listeners refresh). False when there is no usable reply or
    // the catalogue no longer holds the category.
    static bool applyPageReply(const std::optional<Value>& reply, const CategoryRef& category);
    // The status-bar indicator follows the core's activity count again.
    static void showNetworkActivityFromCount();

private:
    bool isCustom() const { return category_ && category_->custom(); }
    // Its own category's mark, whichever way the list was given the category.
    bool hasMoreRow() const;
    ui::TableViewCellRef moreRow(ui::TableView* table);
    void requestNextPage();
    void moreRowIdle();

    CategoryRef category_;
    bool edit_ = false;
    std::weak_ptr<ui::TableViewCell> moreCell_;        // owned by the table
    std::weak_ptr<ui::ActivityIndicator> activityView_; // owned by the row
    ObserverToken customsToken_;
};

}  // namespace kvn
