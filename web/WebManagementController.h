#pragma once
// The web-management screen: explains the site, shows the address to type
// into a desktop browser, and runs the web server exactly while it is on
// screen (started when it has appeared, stopped when it has disappeared).
// Main loop only.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

namespace kvn {

class MongooseDaemon;

class WebManagementController : public ui::ViewController {
public:
    static constexpr const char* kPort = "8080";

    // The application's screen: AppCore's server and skins.
    WebManagementController();
    // Tests: a given server (started on ports) and address.
    WebManagementController(std::shared_ptr<MongooseDaemon> daemon, std::string ports,
                            std::optional<std::string> address);

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

    // What the screen shows (tests).
    std::string headerText() const;
    std::string bodyText() const;

private:
    std::shared_ptr<MongooseDaemon> daemon() const;
    void showAddressText();

    std::shared_ptr<MongooseDaemon> daemon_;  // null: AppCore's
    std::string ports_ = kPort;
    bool fixedAddress_ = false;
    std::optional<std::string> address_;      // found at each loadView
    bool startFailed_ = false;
    ui::LabelRef header_;
    ui::LabelRef text_;
};

namespace web {
// AppCore's server.
std::shared_ptr<MongooseDaemon> appMongooseDaemon();
}  // namespace web

}  // namespace kvn
