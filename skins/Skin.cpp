#include "skins/Skin.h"

#include "platform/foundation/Files.h"
#include "skins/Utils.h"

namespace kvn {

SkinRef Skin::initWithPath(const std::string& path) {
    auto skin = std::make_shared<Skin>();
    skin->skinPath_ = path;
    skin->skinName_ = Utils::lastPathComponent(path);
    // listDirectory gives byte-wise order and nothing for a folder it cannot read.
    for (const std::string& entry : files::listDirectory(path)) {
        std::string ext = Utils::pathExtension(entry);
        if (ext.empty() || !Utils::isImageExtension(ext)) continue;
        std::string full = files::join(path, entry);
        // A folder named like an image is not a component.
        if (files::isDirectory(full)) continue;
        ImageRef image = Image::fromFile(full);
        if (!image) continue;
        skin->skinComponents_[entry] = std::move(image);
    }
    skin->skinThumb_ = skin->component("skin.png");
    return skin;
}

ImageRef Skin::component(const std::string& fileName) const {
    auto it = skinComponents_.find(fileName);
    return it == skinComponents_.end() ? nullptr : it->second;
}

}  // namespace kvn
