/*
 * Builds bitrate variants through two checked factories that return null on bad input, turns them
 * into a dictionary for storing, and validates bitrate text typed by a user.
 */
#include "core/BitRate.h"

#include "platform/foundation/Strings.h"
#include "platform/foundation/Url.h"

namespace kvn {

// An empty but present URL passes here, unlike in the string variant below.
BitRateRef BitRate::initWithName(const std::optional<std::string>& name, const std::optional<std::string>& url) {
    if (!name || name->empty() || !url) return nullptr;
    return std::make_shared<BitRate>(*name, *url);
}

BitRateRef BitRate::initWithNameAndStringURL(const std::optional<std::string>& name,
                                             const std::optional<std::string>& stringURL) {
    if (!name || name->empty() || !stringURL || stringURL->empty()) return nullptr;
    if (!Url::isAddress(*stringURL)) return nullptr;
    return std::make_shared<BitRate>(*name, *stringURL);
}

Dict BitRate::storeFormat() const {
    return Dict{{"bitrate", bitrateName_}, {"url", bitrateURL_}};
}

std::optional<std::string> BitRate::checkBitRate(const std::optional<std::string>& text) {
    // A missing translation gives an empty string, which still counts as an error, so callers must
    // test for presence, not for emptiness.
    auto say = [](const char* key) { return strings::lookup(key).value_or(""); };
    if (!text || text->empty()) return say("alertCustomStationsBitrateEmpty");
    int64_t v = Value(*text).intValue();
    // A typed "0" ends here too, with the not-a-digit message rather than the range one.
    if (v == 0) return say("alertCustomStationsBitrateNotDigit");
    // Taken as unsigned, so negative values fail too.
    if (uint64_t(v) > 999) return say("alertCustomStationsBitrateOutArea");
    return std::nullopt;
}

}  // namespace kvn
