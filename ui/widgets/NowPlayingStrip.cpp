/*
 * Supplies the hook's current screen to the header's template.
 */
#include "ui/widgets/NowPlayingStrip.h"

#include "core/UiHooks.h"

namespace kvn {

// Two arguments select the template, so this does not recurse.
void showNowPlayingIfPlaying(NowPlayingStrip when) { showNowPlayingIfPlaying(hooks::listeningScreen(), when); }

}  // namespace kvn
