#pragma once
// Alerts: title, message (changeable while shown), buttons with the cancel
// button at index 0, a tag, the delegate's clicked/did-dismiss calls or an
// onDismiss function, dismissal by code, modal over everything in the alert
// window, stacking (the newest shows; older ones wait underneath).
// A subclass may draw itself (override draw and alertSize), also with no
// title, message or buttons. Tests read visibleAlerts() and press buttons.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kvn::ui {

class AlertView;

// Must outlive the alert or clear itself.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButton(AlertView*, int /*buttonIndex*/) {}
    virtual void alertViewWillDismiss(AlertView*, int /*buttonIndex*/) {}
    virtual void alertViewDidDismiss(AlertView*, int /*buttonIndex*/) {}
};

class AlertView : public View {
public:
    AlertView(const std::string& title, const std::string& message,
              std::optional<std::string> cancelButtonTitle = std::nullopt,
              std::vector<std::string> otherButtonTitles = {});
    ~AlertView() override;

    const std::string& title() const { return title_; }
    void setTitle(const std::string& t);
    const std::string& message() const { return message_; }
    void setMessage(const std::string& m);
    int addButton(const std::string& title);
    int numberOfButtons() const { return (int)buttonTitles_.size(); }
    std::string buttonTitle(int index) const;
    // -1 when there is no cancel button.
    int cancelButtonIndex() const { return cancelIndex_; }

    void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
    AlertViewDelegate* delegate() const { return delegate_; }
    // Called after the did-dismiss delegate call, once.
    std::function<void(int buttonIndex)> onDismiss;

    // Shows the alert modally over everything (keeps itself alive while shown).
    void show();
    bool isVisible() const { return shown_; }
    // Dismisses as if the button was pressed, without the clicked call.
    void dismiss(int buttonIndex, bool animated);
    // A press of a button: clicked, then dismissal.
    void pressButton(int index);

    // Alerts shown now, oldest first (the last one is on top).
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    static std::shared_ptr<AlertView> topAlert();
    // Drops every alert without callbacks (a fresh application in tests).
    static void resetAll();

    // Size of the alert box; subclasses that draw themselves override it.
    virtual Size alertSize();
    void layoutSubviews() override;
    void draw(gfx::Context& ctx, const Rect& r) override;

protected:
    // The alert window's dim background under the box (drawn by the window).
    std::vector<std::shared_ptr<Button>> buttons_;

private:
    void rebuildButtons();
    double textHeight(double width) const;

    std::string title_, message_;
    std::vector<std::string> buttonTitles_;
    int cancelIndex_ = -1;
    AlertViewDelegate* delegate_ = nullptr;  // not owned
    bool shown_ = false, dismissed_ = false;
};

using AlertViewRef = std::shared_ptr<AlertView>;

}  // namespace kvn::ui
