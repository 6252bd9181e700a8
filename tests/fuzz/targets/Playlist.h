#pragma once
// Playlists as stations serve them: each reader on the same text. There is
// no playlist writer, so what is promised is the shape of the result:
// whatever address a reader gives is not empty and parses as an address,
// and the same text always gives the same address.
#include <optional>
#include <string>

#include "engine/PlaylistParser.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kvn::fuzz {
inline void playlist(const std::string& text) {
    using Reader = std::optional<std::string> (*)(const std::string&);
    for (Reader read : {&PlaylistParser::parseM3UText, &PlaylistParser::parsePLSText, &PlaylistParser::parseXSPFText}) {
        auto found = read(text);
        FUZZ_CHECK(read(text) == found);
        if (!found) continue;
        FUZZ_CHECK(!found->empty());
        checkAddressAgreement(*found);
        FUZZ_CHECK(Url::parse(*found).has_value());
        // The play request looks at the found address's form next.
        (void)PlaylistParser::pathExtension(*found);
        (void)PlaylistParser::checkURLForPLS(*found);
    }
    // The station's own address is told apart by its extension first.
    std::string firstLine = text.substr(0, text.find('\n'));
    (void)PlaylistParser::pathExtension(firstLine);
    (void)PlaylistParser::checkURLForM3U(firstLine);
    (void)PlaylistParser::checkURLForXSPF(firstLine);
}
}  // namespace kvn::fuzz
