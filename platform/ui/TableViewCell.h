#pragma once
// A table row: a content view (indented in edit mode), background and
// selected-background views, built-in labels and image view by style, an
// accessory (view or type), editing controls, and overridable set-selected,
// set-highlighted and set-editing. 320x44 when created.
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/Badge.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kvn::ui {

class TableView;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class CellSelectionStyle { None, Blue, Gray };
enum class CellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class CellEditingStyle { None, Delete, Insert };
// Where a grouped row sits in its section (its background's corners).
enum class GroupedPosition { Single, Top, Middle, Bottom };

class TableViewCell : public View {
public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, const std::string& reuseIdentifier = "");

    const std::string& reuseIdentifier() const { return reuseId_; }
    TableViewCellStyle style() const { return style_; }

    View* contentView() const { return content_.get(); }
    // Built-in parts (created on first use).
    Label* textLabel();
    Label* detailTextLabel();
    ImageView* imageView();

    ViewRef backgroundView() const { return background_; }
    void setBackgroundView(const ViewRef& v);
    ViewRef selectedBackgroundView() const { return selectedBackground_; }
    void setSelectedBackgroundView(const ViewRef& v);
    ViewRef accessoryView() const { return accessory_; }
    void setAccessoryView(const ViewRef& v);
    CellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(CellAccessoryType t);
    CellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(CellSelectionStyle s);
    // In a grouped table the colour fills the row's rounded piece (white by
    // default); in a plain table the whole row.
    void setBackgroundColor(const Color& c) override;

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    void setSelected(bool selected) { setSelected(selected, false); }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    CellEditingStyle editingStyle() const { return editingStyle_; }
    bool showsDeleteConfirmation() const { return confirm_ != nullptr; }
    bool shouldIndentWhileEditing() const { return indentWhileEditing_; }
    void setShouldIndentWhileEditing(bool s) { indentWhileEditing_ = s; }
    virtual void prepareForReuse() {}

    void layoutSubviews() override;
    void draw(gfx::Context& ctx, const Rect& r) override;
    // Touches on the row are not taken here: they pass up to the table, which
    // finds the row and highlights or selects it.

    // The table's side: only the table that shows the row calls these.
    void setTableStyle(Badge<TableView>, bool grouped, GroupedPosition pos, const Color& separator, bool separators);
    void setEditingStyle(Badge<TableView>, CellEditingStyle s);
    void showDeleteConfirmation(Badge<TableView>, bool show);
    // Where the row's own buttons send an edit the user asked for: the plus
    // (insert) and the delete confirmation (delete). The table that shows the
    // row sets it; the row does not know its table. Called on the main loop
    // from the button's action.
    using CommitHandler = std::function<void(TableViewCell&, CellEditingStyle)>;
    void setCommitHandler(Badge<TableView>, CommitHandler handler) { commit_ = std::move(handler); }

private:
    void updateHighlight();
    void makeDefaultBackgrounds();
    void setDeleteConfirmationShown(bool show);
    // The actions of the editing control (minus or plus) and the delete confirmation.
    void editingControlPressed();
    void deleteConfirmationPressed();

    TableViewCellStyle style_;
    std::string reuseId_;
    ViewRef content_;
    std::shared_ptr<Label> text_, detail_;
    std::shared_ptr<ImageView> image_;
    ViewRef background_, selectedBackground_, accessory_;
    bool defaultBackground_ = true, defaultSelected_ = true;
    CellAccessoryType accessoryType_ = CellAccessoryType::None;
    CellSelectionStyle selectionStyle_ = CellSelectionStyle::Blue;
    bool selected_ = false, highlighted_ = false, editing_ = false, indentWhileEditing_ = true;
    CellEditingStyle editingStyle_ = CellEditingStyle::Delete;
    std::shared_ptr<Button> editControl_, confirm_;
    bool grouped_ = false;
    GroupedPosition position_ = GroupedPosition::Single;
    Color separator_ = Color::separatorGray();
    bool separators_ = true;
    CommitHandler commit_;
    std::optional<Color> fill_;  // set through setBackgroundColor
};

using TableViewCellRef = std::shared_ptr<TableViewCell>;

}  // namespace kvn::ui
