// libFuzzer harness: playlists. The checks are shared with the corpus
// replay tests (targets/Playlist.h).
#include "tests/fuzz/targets/Playlist.h"

KVN_FUZZ_ENTRY(kvn::fuzz::playlist)
