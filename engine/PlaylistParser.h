#pragma once
// Turns a playlist address ("m3u", "pls", "xspf", told by the path's
// extension alone, compared case-sensitively) into the address of its first
// usable stream. Class-level operations, no state: the play request and the
// song poller's probe may read playlists at the same time.
//
// The readers block while they fetch (Connector::stringDataForURL, bounded
// in size and time) and are called from worker threads; the checkURLFor*
// tests only look at the address.
#include <optional>
#include <string>

namespace kvn {

class PlaylistParser {
public:
    // The stream address for a playlist address (none when the playlist gives
    // none), the argument itself for any other address.
    static std::optional<std::string> checkAndParse(const std::string& url);

    static bool checkURLForM3U(const std::string& url);
    static bool checkURLForPLS(const std::string& url);
    static bool checkURLForXSPF(const std::string& url);

    static std::optional<std::string> parseM3UURL(const std::string& url);
    static std::optional<std::string> parsePLSURL(const std::string& url);
    static std::optional<std::string> parseXSPFURL(const std::string& url);

    // The readers on a text already fetched (what the parse*URL operations do
    // after the fetch); empty text gives none.
    static std::optional<std::string> parseM3UText(const std::string& text);
    static std::optional<std::string> parsePLSText(const std::string& text);
    static std::optional<std::string> parseXSPFText(const std::string& text);

    // The extension of the address's path: the text after the last point of
    // its last component ("" when none); the query is not part of it.
    static std::string pathExtension(const std::string& url);
};

}  // namespace kvn
