#pragma once
// Status pages and song text: the SHOUTcast page, Icecast's "status2.xsl"
// and its stock stats page, each read from the same text, and the song text
// split as the stations' metadata is. There is no page writer, so what is
// promised is the shape of the result: a song found is not empty (but for
// "status2.xsl", whose empty song field is an answer too), the same page
// always gives the same song, and the two song splitters agree.
#include <optional>
#include <string>

#include "engine/CurrentSongFetcher.h"
#include "engine/SongText.h"
#include "engine/StatusPages.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kvn::fuzz {
inline void statusPages(const std::string& text) {
    std::string firstLine = text.substr(0, text.find('\n'));
    (void)ShoutcastStatusPage::pageURL(firstLine);
    (void)IcecastStatusPage::pageURL(firstLine);
    (void)IcecastJsonStatusPage::pageURL(firstLine);
    auto mount = IcecastJsonStatusPage::mountOf(firstLine);
    auto json = [&](const std::string& page) { return IcecastJsonStatusPage::songFromPage(page, mount.value_or("/live")); };
    struct Reading {
        std::optional<std::string> once, twice;
        bool mayBeEmpty;
    } readings[] = {
        {ShoutcastStatusPage::songFromPage(text), ShoutcastStatusPage::songFromPage(text), false},
        {IcecastStatusPage::songFromPage(text), IcecastStatusPage::songFromPage(text), true},
        {json(text), json(text), false},
    };
    for (const auto& r : readings) {
        FUZZ_CHECK(r.once == r.twice);
        if (!r.once) continue;
        FUZZ_CHECK(r.mayBeEmpty || !r.once->empty());
        (void)CurrentSongFetcher::splitSongString(*r.once);
    }
    auto [artist, title] = splitSongText(text);
    FUZZ_CHECK(artist.size() + title.size() <= text.size());
    if (auto split = CurrentSongFetcher::splitSongString(text)) FUZZ_CHECK(split->first == artist && split->second == title);
}
}  // namespace kvn::fuzz
