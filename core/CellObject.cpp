/*
 * Writes numeric ids as text and changes an object's name and logo, announcing a logo change
 * through the notification centre.
 */
#include "core/CellObject.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Notifications.h"

namespace kvn {

std::string formatID(double id) {
    char buf[64];
    // Infinity and NaN are written as "0"; 1234567 gives "1234567", without an exponent.
    std::snprintf(buf, sizeof buf, "%.0f", std::isfinite(id) ? id : 0.0);
    return buf;
}

std::string CellObject::idText() const { return formatID(objID_); }

void CellObject::setName(const std::string& name) {
    if (&name == &name_) return;
    name_ = name;
}

void CellObject::setLogo(ImageRef logo) {
    if (logo == logo_) return;   // identity: the very image already stored
    // Stored before posting, so an observer that reads logo() sees the new image.
    logo_ = std::move(logo);
    NotificationCenter::defaultCenter().post(kNewLogoNotification, this);
}

}  // namespace kvn
