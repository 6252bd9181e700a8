/*
 * Draws one list row and keeps it in step with the object bound to it. Binding subscribes to the
 * object's notifications, and each of them re-reads the object and refreshes one part: logo, name,
 * count line or selection. Labels are created on first use and reused afterwards, so a recycled
 * row can be bound to another object. The caller binds first and sets the texts next, because the
 * status icon is placed only once there is a line of text to stand beside. A station that is
 * playing keeps its row selected.
 */
#include "ui/lists/CustomCell.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"

namespace kvn {

using ui::Color;
using ui::LabelStyle;
using ui::Rect;

namespace {
const LabelStyle kNameLine = LabelStyle("Helvetica", 22);
const LabelStyle kSecondLine = LabelStyle("Helvetica", 13);
const LabelStyle kCentredLine = LabelStyle("Helvetica", 20);
const LabelStyle kCentredBoldLine = LabelStyle("Helvetica-Bold", 20);
const Rect kLogoFrame(5, 4, 40, 40);
const Rect kNameFrame(55, 5, 235, 28);
const Rect kSecondFrame(55, 30, 320, 15);
constexpr double kIconY = 10;

std::string countText(const char* key, int count) {
    // A count of 12 gives the localized word followed by ": 12".
    return strings::localized(key) + ": " + std::to_string(count);
}
}  // namespace

// A blank row: no object, no observers and no highlight on touch.
CustomCell::CustomCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, "Cell") {
    setSelectionStyle(ui::CellSelectionStyle::None);
    makeBackgrounds();
}

CustomCell::CustomCell(const std::string& ident, CellObjectRef object, bool editable, int listenMode)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, ident), editable_(editable) {
    setSelectionStyle(ui::CellSelectionStyle::Gray);
    makeBackgrounds();
    // Bound before setMode(), which reads the station's count.
    if (object) bindObject(std::move(object));
    setMode(listenMode);
    setAccessoryView(std::make_shared<ui::ImageView>(skinImage("arrow.png")));
}

CustomCell::~CustomCell() = default;

void CustomCell::makeBackgrounds() {
    auto back = std::make_shared<ui::View>();
    back->setBackgroundColor(Color::white(0, 0.35));
    setBackgroundView(back);
    setSelectedBackgroundView(std::make_shared<ui::ImageView>(skinImage("new.png")));
}

// Null both for an empty row and for an object that isn't a station; callers test it before using
// station data.
Station* CustomCell::station() const { return dynamic_cast<Station*>(object_.get()); }

void CustomCell::bindObject(CellObjectRef object) {
    // The old subscriptions go first, so news of the previous object can't alter a row that now
    // shows another.
    listenersToken_.reset();
    playingToken_.reset();
    nameToken_.reset();
    logoToken_.reset();
    object_ = std::move(object);
    // The new object may have no status, so the previous icon can't simply be kept.
    if (newIconView_) {
        newIconView_->removeFromSuperview();
        newIconView_.reset();
    }
    if (!object_) return;
    if (Station* st = station()) {
        const void* who = st;
        listenersToken_ = ObserverToken(Station::kNewListenersCountNotification, who, [this] { newInfoReceived(); });
        playingToken_ = ObserverToken(Station::kNewPlayingStateNotification, who, [this] { newState(); });
        // Registered with no sender, unlike the two above, so the handler takes the name from the
        // row's own object.
        nameToken_ = ObserverToken(Station::kNameUpdatedNotification, nullptr, [this] { stationNameUpdated(); });
        // The icon is only created here. addIcon() puts it on the row, which happens when
        // setTopText() runs after the binding.
        if (st->status() != StationStatusNone)
            newIconView_ = std::make_shared<ui::ImageView>(
                skinImage(st->status() == StationStatusHot ? "ico_hot.png" : "ico_new.png"));
    }
    // The sender is matched by address, and the cast makes it that of the CellObject part, which
    // can differ from the Station address used above.
    logoToken_ = ObserverToken(CellObject::kNewLogoNotification, static_cast<const CellObject*>(object_.get()),
                               [this] { newLogoReceived(); });
    if (!customImageView_) {
        customImageView_ = std::make_shared<ui::ImageView>(kLogoFrame);
        contentView()->addSubview(customImageView_);
    }
    customImageView_->setImage(object_->logo());
    if (Station* st = station()) {
        bool playing = st->nowPlaying();
        // A recycled row may still carry the selection of its previous station.
        if (playing != isSelected()) ui::TableViewCell::setSelected(playing, false);
    }
}

void CustomCell::setTopText(const std::string& text, const Color& color) {
    if (!topLabel_) {
        topLabel_ = std::make_shared<ui::Label>(kNameFrame, kNameLine.color(color), text);
        contentView()->addSubview(topLabel_);
    } else {
        // addIcon() may have narrowed the line for an earlier, longer name, so it starts again
        // from full width.
        topLabel_->setFrame(kNameFrame);
        topLabel_->setTextColor(color);
        topLabel_->setText(text);
    }
    // Last, since the icon's place depends on the width of the text just set.
    addIcon();
}

void CustomCell::setBottomText(const std::string& text, const Color& color) {
    if (!bottomLabel_) {
        bottomLabel_ = std::make_shared<ui::Label>(kSecondFrame, kSecondLine.color(color), text);
        contentView()->addSubview(bottomLabel_);
    } else {
        bottomLabel_->setTextColor(color);
        bottomLabel_->setText(text);
    }
}

void CustomCell::setNormalText(const std::string& text, const Color& color) {
    ui::Size s = gfx::text::sizeOfLine(text, kCentredLine.font);
    // Centred by the row's height at the time of the call: a text 24 high in a row of 48 gets y
    // 12. A later change of height does not move it.
    Rect f(5, (frame().height() - s.height) / 2, s.width, s.height);
    if (!centerLabel_) {
        centerLabel_ = std::make_shared<ui::Label>(f, kCentredLine.color(color), text);
        contentView()->addSubview(centerLabel_);
    } else {
        centerLabel_->setFrame(f);
        centerLabel_->setTextColor(color);
        centerLabel_->setText(text);
    }
}

void CustomCell::setCenterLabelBold() {
    // Works only after setNormalText(), which creates the label.
    if (!centerLabel_) return;
    centerLabel_->setFont(kCentredBoldLine.font);
    // Measured again because bold text is wider; the label keeps its top left corner.
    ui::Size s = gfx::text::sizeOfLine(centerLabel_->text(), kCentredBoldLine.font);
    Rect f = centerLabel_->frame();
    centerLabel_->setFrame(Rect(f.x(), f.y(), s.width, s.height));
}

CustomCell::IconPlacement CustomCell::placeStatusIcon(const Rect& line, double textWidth, ui::Size image) {
    IconPlacement p{line.width(), Rect()};
    double x;
    // A long text has its line cut to the limit and the icon put right at the cut. A shorter one
    // keeps its line width and gets a gap of 5: for a line at x 55 and a text 100.6 wide, 160.6 is
    // truncated to 160, a whole coordinate.
    if (textWidth >= kIconTextLimit) {
        p.lineWidth = kIconTextLimit;
        x = line.x() + kIconTextLimit;
    } else {
        x = line.x() + textWidth + 5;
    }
    p.icon = Rect(std::trunc(x), kIconY, image.width, image.height);
    return p;
}

void CustomCell::addIcon() {
    if (!newIconView_) return;
    // The centred line takes precedence when the row has both.
    const ui::LabelRef& line = centerLabel_ ? centerLabel_ : topLabel_;
    if (!line) return;
    double width = gfx::text::sizeOfLine(line->text(), line->font()).width;
    const ImageRef& img = newIconView_->image();
    // An icon without an image gets zero size rather than a null access.
    ui::Size size = img ? ui::Size{double(img->width()), double(img->height())} : ui::Size{0, 0};
    IconPlacement p = placeStatusIcon(line->frame(), width, size);
    Rect f = line->frame();
    line->setFrame(Rect(f.x(), f.y(), p.lineWidth, f.height()));
    newIconView_->setFrame(p.icon);
    addSubview(newIconView_);   // on the row itself, above the content
}

void CustomCell::setMode(int mode) {
    // Setting the current mode again does not refresh the count.
    if (mode == mode_) return;
    mode_ = mode;
    newInfoReceived();
}

void CustomCell::newInfoReceived() {
    Station* st = station();
    if (!st) return;
    std::string text;
    if (mode_ == CellCountModeListeners)
        text = countText("cellListenCountLabel", st->listenersCount());
    else if (mode_ == CellCountModeLovers)
        text = countText("cellLoveCountLabel", st->loversCount());
    else
        return;
    // The label is updated in a later pass of the main loop, and the row may be destroyed by then.
    // alive_ goes with the row, so a failed lock means "this" must not be touched.
    std::weak_ptr<int> alive = alive_;
    postToMain([this, alive, text] {
        if (alive.lock()) updateBottomText(text);
    });
}

void CustomCell::updateBottomText(const std::string& text) {
    // Needs a line made by setBottomText() beforehand; an unchanged count causes no flicker.
    if (!bottomLabel_ || bottomLabel_->text() == text) return;
    // Hidden at once, outside any animation, so that only the new text's return to full opacity
    // over half a second is seen.
    ui::Animation::withoutAnimation([&] { bottomLabel_->setAlpha(0); });
    bottomLabel_->setText(text);
    ui::Animation::begin(kFadeAnimation);
    ui::Animation::setDuration(0.5);
    bottomLabel_->setAlpha(1);
    ui::Animation::commit();
}

void CustomCell::newState() {
    if (Station* st = station()) ui::TableViewCell::setSelected(st->nowPlaying(), false);
}

void CustomCell::setSelected(bool selected, bool animated) {
    ui::TableViewCell::setSelected(selected, animated);
    if (!selected) {
        // The table deselects a row when another is tapped; the row of the playing station takes
        // its selection straight back, and loses it through newState() once the station stops.
        if (Station* st = station(); st && st->nowPlaying()) ui::TableViewCell::setSelected(true, false);
    }
}

void CustomCell::newLogoReceived() {
    if (object_ && customImageView_) customImageView_->setImage(object_->logo());
}

void CustomCell::stationNameUpdated() {
    // Rows with only a centred text have no top label and are left as they are.
    if (object_ && topLabel_ && station()) {
        topLabel_->setFrame(kNameFrame);
        topLabel_->setText(object_->name());
        // The new name has another width, so the icon has to move with it.
        addIcon();
    }
}

}  // namespace kvn
