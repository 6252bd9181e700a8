// The fuzz corpora of the engine's readers (playlists, status pages and song
// text), replayed through the harnesses' own checks.
#include "tests/fuzz/Replay.h"
#include "tests/fuzz/targets/Playlist.h"
#include "tests/fuzz/targets/StatusPages.h"

using namespace kvn;

TEST(CorpusReplay, PlaylistSeedsKeepTheirPromises) { fuzz::replayCorpus("playlist", fuzz::playlist); }

TEST(CorpusReplay, StatusPageSeedsKeepTheirPromises) { fuzz::replayCorpus("status_pages", fuzz::statusPages); }
