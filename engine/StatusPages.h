#pragma once
// The kinds of stream-server status page the current-song poller reads.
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
    // Field 16 (from 0) of the page's "<pre>" part, to which a "," is added
    // when "</pre>" closes it (or of the whole text without "<pre>"); none
    // with fewer than 17 fields. The field may be empty: the page is there,
    // its song not (yet).
    static std::optional<std::string> songFromPage(const std::string& page);
};

// The stock status page of Icecast 2.4 and later, "status-json.xsl", asked
// for the one mount so that the reply stays small (the page fetch stops
// reading after about 10 kB, and a cut reply is no JSON). The song is the
// source's "title", after its "artist" and " - " when the server names one.
class IcecastJsonStatusPage {
public:
    // "<scheme>//<host>/status-json.xsl?mount=/<mount>" for a stream address
    // "<scheme>//<host>/<mount>[?query][#fragment]"; none when no "/"
    // follows the host.
    static std::optional<std::string> pageURL(const std::string& streamURL);
    // The mount the page is asked for ("/<mount>"), none as for pageURL.
    static std::optional<std::string> mountOf(const std::string& streamURL);
    // What the page says of one mount: whether a source serving it is
    // listed ("icestats" -> "source", one object or a list of them, matched
    // by the end of its "listenurl"), and that source's song when it has one
    // (a mount on air may have no title yet).
    struct MountStatus {
        bool listed = false;
        std::optional<std::string> song;
    };
    static MountStatus mountStatusFromPage(const std::string& page, const std::string& mount);
    // The song alone: none when the page is no JSON, the mount is not listed
    // or no title is known.
    static std::optional<std::string> songFromPage(const std::string& page, const std::string& mount) {
        return mountStatusFromPage(page, mount).song;
    }
};

}  // namespace kvn
