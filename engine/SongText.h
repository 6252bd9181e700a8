#pragma once
// The "artist - track" text that stations send as the current song, both in
// the stream's metadata and on their status pages. One reading for both so
// the listening screen shows the same split whichever source delivered it.
// Pure function: any thread.
#include <string>
#include <utility>

namespace kvn {

// Drops one leading " - " (stations with an empty artist send it), turns
// every "&amp;" (any case) into "&", and splits at the first remaining
// " - ": {artist, track}. Without a separator the whole text is the artist
// and the track is empty. Callers decide what counts as "no song".
std::pair<std::string, std::string> splitSongText(const std::string& text);

}  // namespace kvn
