// Playlists as stations serve them: each reader on the same text; whatever
// address one of them gives must parse as an address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "engine/PlaylistParser.h"

using namespace kvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (auto found : {PlaylistParser::parseM3UText(text), PlaylistParser::parsePLSText(text),
                       PlaylistParser::parseXSPFText(text)}) {
        if (!found) continue;
        FUZZ_CHECK(!found->empty());
        fuzz::checkAddressAgreement(*found);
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
    return 0;
}
