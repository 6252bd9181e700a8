#pragma once
// One stream variant of a station: its bitrate text and its address.
// Immutable once built (shared by reference like the other model objects).
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace kvn {

class BitRate;
using BitRateRef = std::shared_ptr<BitRate>;

class BitRate {
public:
    // None unless the name is present and not empty and the URL is present
    // (the URL has already been parsed by the caller).
    static BitRateRef initWithName(const std::optional<std::string>& name, const std::optional<std::string>& url);
    // None unless both texts are present and not empty and the address parses
    // as a URL reference (a bare word does, a text with a space does not).
    static BitRateRef initWithNameAndStringURL(const std::optional<std::string>& name,
                                               const std::optional<std::string>& stringURL);

    // The kbit/s number as decimal text; never empty.
    const std::string& bitrateName() const { return bitrateName_; }
    // The stream address; always present.
    const std::string& bitrateURL() const { return bitrateURL_; }

    // {"bitrate": bitrateName, "url": bitrateURL}
    Dict storeFormat() const;

    // The localised error text for a bitrate typed by the user, or none when
    // it is acceptable (1 to 999; leading digits count, so "128k" passes).
    static std::optional<std::string> checkBitRate(const std::optional<std::string>& text);

    BitRate(std::string name, std::string url) : bitrateName_(std::move(name)), bitrateURL_(std::move(url)) {}

private:
    std::string bitrateName_;
    std::string bitrateURL_;
};

}  // namespace kvn
