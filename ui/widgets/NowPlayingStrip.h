#pragma once
// The now-playing strip shown again by a screen that covered the listening
// screen (which hid it), through the core's listening-screen hook: only while
// a station plays, at once or on a later turn of the main loop, and not at
// all while no listening screen is registered. Main loop only.

namespace kvn {

enum class NowPlayingStrip { AtOnce, Posted };

void showNowPlayingIfPlaying(NowPlayingStrip when);

}  // namespace kvn
