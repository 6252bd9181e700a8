#pragma once
// The row of every list: the logo on the left, the name with a status icon
// (new or hot) behind it, a second line with a count or a fixed text and a
// disclosure arrow; or a single centred line (categories, action rows). A row
// made for a model object keeps itself current through that object's
// notifications: counts, playing state, name and logo change in place.
// Main loop only.
#include <memory>
#include <string>

#include "core/CellObject.h"
#include "core/Station.h"
#include "platform/foundation/Notifications.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

namespace kvn {

// Which count a row's second line shows.
enum CellCountMode : int { CellCountModeListeners = 0, CellCountModeLovers = 1 };

class CustomCell : public ui::TableViewCell {
public:
    static constexpr double kRowHeight = 48;
    static constexpr double kIconTextLimit = 220;   // a longer name is cut here and the icon sits behind it
    static constexpr const char* kFadeAnimation = "customCellUpdateBottomText";

    // init: an empty row (a row beyond a list's data).
    CustomCell();
    // initWithIdent:withObject:editable:listenMode:
    CustomCell(const std::string& ident, CellObjectRef object, bool editable, int listenMode);
    ~CustomCell() override;

    // Each builds its line on first use and gives it the text afterwards.
    void setTopText(const std::string& text, const ui::Color& color);
    void setBottomText(const std::string& text, const ui::Color& color);
    void setNormalText(const std::string& text, const ui::Color& color);
    void setCenterLabelBold();
    void addIcon();

    int mode() const { return mode_; }
    void setMode(int mode);
    void newInfoReceived();
    void updateBottomText(const std::string& text);
    void newState();
    void newLogoReceived();
    void stationNameUpdated();
    void setSelected(bool selected, bool animated) override;

    // A cell found again under its identifier but made for another object
    // (the catalogue was reloaded, a page replaced the station): takes the new
    // object with its observers, logo and status icon; the caller sets the
    // texts again.
    void bindObject(CellObjectRef object);

    const ui::LabelRef& topLabel() const { return topLabel_; }
    const ui::LabelRef& bottomLabel() const { return bottomLabel_; }
    const ui::LabelRef& centerLabel() const { return centerLabel_; }
    const CellObjectRef& object() const { return object_; }
    const std::shared_ptr<ui::ImageView>& customImageView() const { return customImageView_; }
    const std::shared_ptr<ui::ImageView>& newIconView() const { return newIconView_; }
    bool editable() const { return editable_; }

    // Where a status icon goes behind a line at lineFrame whose text is
    // textWidth wide: the line's new width and the icon's frame.
    struct IconPlacement {
        double lineWidth;
        ui::Rect icon;
    };
    static IconPlacement placeStatusIcon(const ui::Rect& lineFrame, double textWidth, ui::Size image);

private:
    void makeBackgrounds();
    Station* station() const;

    ui::LabelRef topLabel_, bottomLabel_, centerLabel_;
    CellObjectRef object_;
    std::shared_ptr<ui::ImageView> customImageView_, newIconView_;
    bool editable_ = false;
    int mode_ = CellCountModeListeners;
    ObserverToken listenersToken_, playingToken_, nameToken_, logoToken_;
    // Guards the work handed to the main loop against a cell gone meanwhile.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

using CustomCellRef = std::shared_ptr<CustomCell>;

}  // namespace kvn
