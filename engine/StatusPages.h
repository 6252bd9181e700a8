#pragma once
// The two kinds of stream-server status page the current-song poller reads.
// Each kind knows where its page lies for a stream address and how to find
// the current song's text in the page; fetching is the caller's business.
// Pure functions: any thread.
#include <optional>
#include <string>

namespace kvn {

// The SHOUTcast server's HTML status page: the song is the bold text after
// "Current Song:".
class ShoutcastStatusPage {
public:
    // The stream address up to, not including, its first ";" (whole without one).
    static std::string pageURL(const std::string& streamURL);
    // The text between the first "<b>" and "</b>" that follow "Current
    // Song:" (the character right after the colon skipped); none when a
    // marker is missing or the text is empty.
    static std::optional<std::string> songFromPage(const std::string& page);
};

// The Icecast server's "status2.xsl" page: comma-separated fields, the
// song being field 16.
class IcecastStatusPage {
public:
    // "<scheme>//<host>/status2.xsl?mount=/<mount>" for a stream address
    // "<scheme>//<host>/<mount>"; none when no "/" follows the host.
    static std::optional<std::string> pageURL(const std::string& streamURL);
    // Field 16 (from 0) of the page's "<pre>" part (or of the whole text
    // without one); none with fewer than 17 fields.
    static std::optional<std::string> songFromPage(const std::string& page);
};

}  // namespace kvn
