#pragma once
// The base of everything a list row shows: a station or a recommended
// application. Objects are shared (std::shared_ptr) and never copied: change
// notifications carry the object's identity, and one object may sit in several
// lists at once. No locks: objects may be built on any thread, but once a
// list is published every change (and so every notification) happens on the
// main loop.
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"

namespace kvn {

enum CellObjectType : int32_t {
    CellObjectTypeStation = 0,
    CellObjectTypeApp = 1,
};

class CellObject : public std::enable_shared_from_this<CellObject> {
public:
    static constexpr const char* kNewLogoNotification = "newLogo";

    virtual ~CellObject() = default;
    CellObject(const CellObject&) = delete;
    CellObject& operator=(const CellObject&) = delete;

    const std::string& name() const { return name_; }
    // Replaces the name unless the very same stored text is passed back.
    virtual void setName(const std::string& name);

    const ImageRef& logo() const { return logo_; }
    // Replaces the logo (also by none) and posts "newLogo" with this object,
    // unless the very image already stored is passed again. Main loop.
    void setLogo(ImageRef logo);

    // Where the logo is downloaded from; none when the catalogue gave no address.
    const std::optional<std::string>& logo_url() const { return logo_url_; }
    void setLogo_url(std::optional<std::string> url) { logo_url_ = std::move(url); }

    // Logo state (main loop only): done when downloadedLogo; loading when only
    // downloadInProgress; idle when neither.
    bool downloadedLogo() const { return downloadedLogo_; }
    void setDownloadedLogo(bool v) { downloadedLogo_ = v; }
    bool downloadInProgress() const { return downloadInProgress_; }
    void setDownloadInProgress(bool v) { downloadInProgress_ = v; }

    CellObjectType type() const { return type_; }
    void setType(CellObjectType t) { type_ = t; }

    // Always integral; written as "%.0f" wherever it is a key or a request value.
    double objID() const { return objID_; }
    void setObjID(double id) { objID_ = id; }
    // "%.0f" of objID.
    std::string idText() const;

    // Starts the cached logo load when idle (main loop). Defined with the logo loading.
    void downloadLogo();
    // The logo cache's answer, on the main loop. Defined with the logo loading.
    void storageAnswer(ImageRef image);

protected:
    CellObject() = default;

    std::string name_;
    ImageRef logo_;
    std::optional<std::string> logo_url_;
    bool downloadedLogo_ = false;
    bool downloadInProgress_ = false;
    CellObjectType type_ = CellObjectTypeStation;
    double objID_ = 0;
};

using CellObjectRef = std::shared_ptr<CellObject>;

// "%.0f" of an id: the one way ids are written as keys and request values.
std::string formatID(double id);

}  // namespace kvn
