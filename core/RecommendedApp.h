#pragma once
// An entry of the recommended-applications list (kept by the core, shown by
// no screen).
#include <memory>
#include <optional>
#include <string>

#include "core/CellObject.h"
#include "platform/foundation/Value.h"

namespace kvn {

class RecommendedApp;
using RecommendedAppRef = std::shared_ptr<RecommendedApp>;

class RecommendedApp : public CellObject {
public:
    // From an application dictionary: "name", "id_app", "logo_url", "url", "price".
    static RecommendedAppRef initApp(const Value& dict);

    // A number is shown as "%4.2f" of its single-precision value; a text unchanged.
    const std::optional<std::string>& price() const { return price_; }
    const std::optional<std::string>& url() const { return url_; }
    // Asks the platform to open url (xdg-open on the desktop).
    void open();

    RecommendedApp() = default;

private:
    std::optional<std::string> price_;
    std::optional<std::string> url_;
};

}  // namespace kvn
