#pragma once
// The one way views get a skin image: by file name, from the skin manager in
// use, the current skin first and the default skin behind it. The core makes
// its skin manager the one in use when it creates it; tests that build views
// without a core make their own manager the one in use. With none in use
// every look-up gives no image (a view then shows nothing there).
// Main loop only, like the skin manager.
#include <memory>
#include <string>

#include "platform/graphics/Image.h"

namespace kvn {

class SkinManager;

// The current skin's image of that name, else the default skin's, else none.
ImageRef skinImage(const std::string& fileName);
// The default skin's image of that name, whatever skin is current.
ImageRef defaultSkinImage(const std::string& fileName);

// The manager those look-ups use (held weakly: its owner keeps it alive).
void setSkinManagerInUse(const std::shared_ptr<SkinManager>& manager);
std::shared_ptr<SkinManager> skinManagerInUse();

}  // namespace kvn
