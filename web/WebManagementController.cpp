/*
 * Shows the screen that runs the web server for as long as it is visible: appearing starts the
 * daemon, disappearing stops it. loadView builds the labels and, unless the address was given at
 * construction, starts a host address look-up together with a timer that limits the wait. Both
 * paths store their result in address_ and addressKnown_, and showAddressText redraws the text
 * from these and startFailed_, so it has to be called after each change to them.
 */
#include "web/WebManagementController.h"

#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "platform/foundation/Strings.h"
#include "skins/SkinImage.h"
#include "web/MongooseDaemon.h"

namespace kvn {

namespace web {
// Null when there is no core or the core has no daemon, so callers must check the result.
std::shared_ptr<MongooseDaemon> appMongooseDaemon() {
    auto core = AppCore::existing();
    return core ? core->mongooseDaemon() : nullptr;
}
}  // namespace web

namespace {
// The localised text is a format with one "%@": the device's address.
std::string withAddress(const std::string& format, const std::string& address) {
    std::string out = format;
    // Only the first "%@" is replaced, and a text without one comes back unchanged. "Open %@ now"
    // with "localhost" gives "Open localhost now".
    size_t at = out.find("%@");
    if (at != std::string::npos) out.replace(at, 2, address);
    return out;
}
}  // namespace

WebManagementController::WebManagementController() {
    setTitle(strings::localized("settingsWebManagement"));
    setHidesBottomBarWhenPushed(true);
}

// With the address fixed, loadView starts neither look-up nor timer. An empty address counts as
// known and is shown as "localhost".
WebManagementController::WebManagementController(std::shared_ptr<MongooseDaemon> daemon, std::string ports,
                                                 std::optional<std::string> address)
    : daemon_(std::move(daemon)), ports_(std::move(ports)), fixedAddress_(true),
      address_(std::move(address)), addressKnown_(true) {
    setTitle(strings::localized("settingsWebManagement"));
    setHidesBottomBarWhenPushed(true);
}

std::shared_ptr<MongooseDaemon> WebManagementController::daemon() const {
    // A daemon given at construction wins over the app's. The app's is asked for afresh on each
    // call, so the result may be null at one call and set at another.
    return daemon_ ? daemon_ : web::appMongooseDaemon();
}

void WebManagementController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect());
    setView(root);
    if (ImageRef pic = skinImage("pic_web-m.png")) {
        auto iv = std::make_shared<ui::ImageView>(pic);
        // Centred on a 320-point width: a picture 200 wide starts at x = 60. Without the picture
        // the rest keeps its fixed place.
        iv->setFrame(ui::Rect((320 - pic->width()) * 0.5, 10, pic->width(), pic->height()));
        root->addSubview(iv);
    }

    header_ = std::make_shared<ui::Label>(ui::Rect(20, 100, 280, 100));
    header_->setFont(ui::Font::named("TrebuchetMS-Bold", 16));
    header_->setTextColor(ui::Color::whiteColor());
    header_->setBackgroundColor(ui::Color::clear());
    header_->setText(strings::localized("webManageHeader"));
    header_->setNumberOfLines(5);
    header_->setAdjustsFontSizeToFitWidth(true);
    root->addSubview(header_);

    if (ImageRef back = skinImage("black_back-for-text.png")) {
        auto iv = std::make_shared<ui::ImageView>(back);
        iv->setFrame(ui::Rect(10, 210, back->width(), back->height()));
        root->addSubview(iv);
    }

    // A read-only, unscrolled text block: a wrapping label, top-aligned
    // inside the text area like a text view's content.
    text_ = std::make_shared<ui::Label>(ui::Rect(15, 210, 290, 170));
    text_->setFont(ui::Font::named("TrebuchetMS-Bold", 14));
    text_->setTextColor(ui::Color{0.725, 0.725, 0.725, 1.0});
    text_->setBackgroundColor(ui::Color::clear());
    text_->setNumberOfLines(0);
    text_->setLineBreakMode(ui::LineBreak::WordWrap);
    root->addSubview(text_);

    startFailed_ = false;
    if (!fixedAddress_) {
        address_.reset();
        addressKnown_ = false;
        // A timer from an earlier load must not cut short the wait of the new look-up.
        if (addressTimer_) addressTimer_->invalidate();
        // Answers and the wait reach a screen that still exists only.
        std::weak_ptr<ui::ViewController> self = weak_from_this();
        // The timer is held by the screen, so a strong reference in its callback would keep the
        // screen alive. The weak one needs the screen to be owned by a shared_ptr; otherwise it
        // stays empty and neither callback does anything.
        addressTimer_ = RunLoop::main().scheduleTimer(kAddressWaitSeconds, false, [self](Timer&) {
            if (auto screen = std::static_pointer_cast<WebManagementController>(self.lock()))
                if (!screen->addressKnown_) screen->showDefaultRouteAddress();
        });
        MongooseDaemon::lookUpHostAddress(self, [self](std::optional<std::string> resolved) {
            if (auto screen = std::static_pointer_cast<WebManagementController>(self.lock()))
                screen->addressAnswered(std::move(resolved));
        });
    }
    // Fills the label at once, with the ellipsis while the look-up runs or with the fixed address.
    showAddressText();
}

WebManagementController::~WebManagementController() {
    if (addressTimer_) addressTimer_->invalidate();
}

void WebManagementController::addressAnswered(std::optional<std::string> resolved) {
    // An answer ends the wait. One that comes after the timer has fired is still used and replaces
    // the default route's address shown meanwhile.
    if (addressTimer_) addressTimer_->invalidate();
    addressTimer_.reset();
    if (!resolved) {
        showDefaultRouteAddress();
        return;
    }
    address_ = std::move(resolved);
    addressKnown_ = true;
    showAddressText();
}

void WebManagementController::showDefaultRouteAddress() {
    address_ = MongooseDaemon::defaultRouteAddress();
    addressKnown_ = true;
    showAddressText();
}

void WebManagementController::showAddressText() {
    // The label does not exist before loadView has made it.
    if (!text_) return;
    // While the look-up runs the address reads as an ellipsis: nothing to
    // type yet. Without a network address the site is still reachable from
    // this computer itself.
    const std::string address = addressKnown_ ? address_.value_or("localhost") : "\u2026";
    std::string text = startFailed_ ? strings::localized("webManageStartFailed")
                                    : withAddress(strings::localized("webManageText"), address);
    text_->setText(text);
    ui::Size fit = text_->sizeThatFits(ui::Size{274, 170});
    // The text area of 290 by 170 at (15, 210) gets a margin of 8 on each side, which leaves 274
    // by 154 at (23, 218). A text 60 high gets a label of 60, so it sits at the top; one 200 high
    // is held to 154.
    double h = std::min(154.0, fit.height);
    text_->setFrame(ui::Rect(23, 218, 274, h));
}

void WebManagementController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (auto screen = hooks::listeningScreen(); screen && screen->isPlayingNow()) screen->showNowPlayingString();
    auto d = daemon();
    if (!d) return;
    d->startMongooseDaemon(ports_);
    // Asked after each start, so a failure is shown in place of the address, and a later
    // appearance that succeeds brings the address text back.
    startFailed_ = !d->isRunning();
    showAddressText();
}

void WebManagementController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // Pairs with the start in viewDidAppear: the server does not go on running behind other
    // screens.
    if (auto d = daemon()) d->stopMongooseDaemon();
}

void WebManagementController::didReceiveMemoryWarning() { ui::ViewController::didReceiveMemoryWarning(); }

// Both texts are empty until loadView has made the labels.
std::string WebManagementController::headerText() const { return header_ ? header_->text() : std::string(); }
std::string WebManagementController::bodyText() const { return text_ ? text_->text() : std::string(); }

}  // namespace kvn
