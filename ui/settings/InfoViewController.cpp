/*
 * Builds the about text and puts the mail link inside that same text view, so both scroll
 * together. loadView creates the two, but the link's vertical place is settled in viewWillAppear
 * from the measured height of the text. A tap on the link ends in mailBtnAction, which hands a
 * mailto address to the system.
 */
#include "ui/settings/InfoViewController.h"

#include "core/UiHooks.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"
#include "ui/widgets/NowPlayingStrip.h"

namespace kvn {

InfoViewController::InfoViewController() { setTitle(strings::localized("settingsAbout")); }

void InfoViewController::loadView() {
    auto text = std::make_shared<ui::TextView>(ui::Rect(5, 0, 320, 368));
    text->setAutoresizesFlexibleHeight(true);
    text->setEditable(false);
    text->setBackgroundColor(ui::Color::clear());
    text->setTextColor(ui::Color::whiteColor());
    text->setFont(ui::Font::named("TrebuchetMS-Bold", 14));
    text->setText(strings::localized("settingsAboutText"));
    setView(text);

    urlButton_ = std::make_shared<LinkButton>(strings::localized("mail"), [this] { mailBtnAction(); });
    ui::Rect f = urlButton_->frame();
    // Centred in a width of 320: a link 120 wide starts at x 100. The y of 0 holds until
    // viewWillAppear.
    urlButton_->setFrame(ui::Rect((320 - f.width()) / 2, 0, f.width(), f.height()));
    text->addSubview(urlButton_);
}

ui::TextView* InfoViewController::textView() const {
    // The cast holds because loadView makes a text view the root view; before loading the answer
    // is null.
    return isViewLoaded() ? static_cast<ui::TextView*>(const_cast<InfoViewController*>(this)->view().get()) : nullptr;
}

void InfoViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    ui::TextView* text = textView();
    ui::Rect f = urlButton_->frame();
    double y = text->contentHeight();
    urlButton_->setFrame(ui::Rect(f.x(), y, f.width(), f.height()));
    // The link lies below the text: let the text scroll far enough to show
    // it, also when the text alone would fit.
    ui::EdgeInsets inset = text->contentInset();
    inset.bottom = f.height();
    text->setContentInset(inset);
    // In a view 368 high, text of 360 and a link of 20 make 380, so bouncing is on although the
    // text alone fits.
    text->setAlwaysBounceVertical(y + f.height() > text->frame().height());
}

void InfoViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    showNowPlayingIfPlaying(NowPlayingStrip::AtOnce);
}

void InfoViewController::mailBtnAction() { ui::Application::shared().openURL("mailto:" + strings::localized("mail")); }

}  // namespace kvn
