// Status pages and song text: the SHOUTcast page, Icecast's "status2.xsl"
// and its stock stats page, each read from the same text, and the song text
// split as the stations' metadata is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "engine/CurrentSongFetcher.h"
#include "engine/SongText.h"
#include "engine/StatusPages.h"

using namespace kvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string firstLine = text.substr(0, text.find('\n'));
    (void)ShoutcastStatusPage::pageURL(firstLine);
    (void)IcecastStatusPage::pageURL(firstLine);
    (void)IcecastJsonStatusPage::pageURL(firstLine);
    auto mount = IcecastJsonStatusPage::mountOf(firstLine);
    for (auto song : {ShoutcastStatusPage::songFromPage(text), IcecastStatusPage::songFromPage(text),
                      IcecastJsonStatusPage::songFromPage(text, mount.value_or("/live"))}) {
        if (!song) continue;
        FUZZ_CHECK(!song->empty());
        (void)CurrentSongFetcher::splitSongString(*song);
    }
    auto [artist, title] = splitSongText(text);
    FUZZ_CHECK(artist.size() + title.size() <= text.size());
    if (auto split = CurrentSongFetcher::splitSongString(text)) FUZZ_CHECK(split->first == artist && split->second == title);
    return 0;
}
