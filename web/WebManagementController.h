#pragma once
// The web-management screen: explains the site, shows the address to type
// into a desktop browser, and runs the web server exactly while it is on
// screen (started when it has appeared, stopped when it has disappeared).
// Main loop only.
//
// The address is looked up off the main loop at each load of the view
// (MongooseDaemon::lookUpHostAddress): a resolver that does not answer must
// not freeze the window. Until the look-up answers the text shows no
// address; after kAddressWaitSeconds without an answer, or when the name
// does not resolve, it shows the address of the interface that carries the
// default route. A later answer replaces that.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

namespace kvn {

class MongooseDaemon;

class WebManagementController : public ui::ViewController {
public:
    static constexpr const char* kPort = "8080";
    // How long the screen waits for the host-name look-up before it shows
    // the default route's address: the resolver may take 30 s, and a user
    // reading the screen should have an address within a moment.
    static constexpr double kAddressWaitSeconds = 2;

    // The application's screen: AppCore's server and skins.
    WebManagementController();
    // Tests: a given server (started on ports) and address.
    WebManagementController(std::shared_ptr<MongooseDaemon> daemon, std::string ports,
                            std::optional<std::string> address);
    ~WebManagementController() override;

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
    // The look-up's answer: its address, else the default route's.
    void addressAnswered(std::optional<std::string> resolved);
    void showDefaultRouteAddress();

    std::shared_ptr<MongooseDaemon> daemon_;  // null: AppCore's
    std::string ports_ = kPort;
    bool fixedAddress_ = false;
    std::optional<std::string> address_;      // found at each loadView
    bool addressKnown_ = false;               // false: the text shows no address yet
    TimerRef addressTimer_;                   // the wait for the look-up, while it runs
    bool startFailed_ = false;
    ui::LabelRef header_;
    ui::LabelRef text_;
};

namespace web {
// AppCore's server.
std::shared_ptr<MongooseDaemon> appMongooseDaemon();
}  // namespace web

}  // namespace kvn
