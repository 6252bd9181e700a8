#pragma once
// One skin: a folder "<name>.kvns" of images, each addressed by its file name.
// Read once, completely, when built; nothing reads the folder afterwards.
// Main thread only (built while the core starts, read while views are built).
#include <map>
#include <memory>
#include <string>
#include "platform/graphics/Image.h"

namespace kvn {

class Skin;
using SkinRef = std::shared_ptr<Skin>;

class Skin {
public:
    // Never fails: a folder that cannot be listed gives a skin without components.
    static SkinRef initWithPath(const std::string& path);

    const std::string& skinPath() const { return skinPath_; }
    void setSkinPath(std::string p) { skinPath_ = std::move(p); }
    // The folder name with its extension, e.g. "Default.kvns".
    const std::string& skinName() const { return skinName_; }
    void setSkinName(std::string n) { skinName_ = std::move(n); }
    // The component "skin.png", or none.
    const ImageRef& skinThumb() const { return skinThumb_; }
    void setSkinThumb(ImageRef i) { skinThumb_ = std::move(i); }
    // Images by file name, exactly as the file system spells it.
    std::map<std::string, ImageRef>& skinComponents() { return skinComponents_; }
    const std::map<std::string, ImageRef>& skinComponents() const { return skinComponents_; }

    // The component of that file name, or none.
    ImageRef component(const std::string& fileName) const;

private:
    std::string skinPath_;
    std::string skinName_;
    ImageRef skinThumb_;
    std::map<std::string, ImageRef> skinComponents_;
};

}  // namespace kvn
