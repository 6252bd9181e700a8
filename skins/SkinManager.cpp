/*
 * Builds the list of skins from two folders and answers image look-ups from the current skin, then
 * the default one. build loads the default skin first and makes it current directly, not through
 * setSkin, so creation posts nothing.
 */
#include "skins/SkinManager.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Paths.h"
#include "skins/Utils.h"

namespace kvn {

SkinManager::SkinManager()
    : documentsDir_(paths::documents()), skinsDir_(files::join(paths::bundle(), "Skins")) {
    build();
}

SkinManager::SkinManager(const std::string& documentsDir, const std::string& skinsDir)
    : documentsDir_(documentsDir), skinsDir_(skinsDir) {
    build();
}

void SkinManager::build() {
    defaultSkin_ = Skin::initWithPath(files::join(skinsDir_, kDefaultSkinName));
    skinsCollection_.push_back(defaultSkin_);
    loadAdditionalSkins();
    currentSkin_ = defaultSkin_;
    // Read once from the default skin; they do not follow later changes of skin.
    defAppImage_ = getSkinComponentWithFileName("prod_def.png");
    defRadioImage_ = getSkinComponentWithFileName("radio_def.png");
}

void SkinManager::loadAdditionalSkins() {
    // Nothing is cleared first, so another call appends the same folders again as new Skin
    // objects.
    loadSkinsFromDirectory(documentsDir_);
    loadSkinsFromDirectory(skinsDir_);
}

void SkinManager::loadSkinsFromDirectory(const std::string& dir) {
    for (const std::string& entry : files::listDirectory(dir)) {
        if (!Utils::isSkinExtension(Utils::pathExtension(entry))) continue;
        std::string full = files::join(dir, entry);
        if (!files::isDirectory(full)) continue;
        // build loads the default skin itself. The test holds for both folders, so a
        // "Default.kvns" among the documents is skipped too.
        if (entry == kDefaultSkinName) continue;
        skinsCollection_.push_back(Skin::initWithPath(full));
    }
}

ImageRef SkinManager::getSkinComponentWithFileName(const std::string& fileName) const {
    if (currentSkin_) {
        if (ImageRef image = currentSkin_->component(fileName)) return image;
    }
    return getDefaultSkinComponentWithFileName(fileName);
}

ImageRef SkinManager::getDefaultSkinComponentWithFileName(const std::string& fileName) const {
    return defaultSkin_ ? defaultSkin_->component(fileName) : nullptr;
}

void SkinManager::setSkin(const SkinRef& skin) {
    if (!skin || skin == currentSkin_) return;
    // Switched before posting, so an observer that looks up images gets the new skin's.
    currentSkin_ = skin;
    NotificationCenter::defaultCenter().post(kNewSkinNotification);
}

void SkinManager::setSkinWithName(const std::string& name) {
    // Copy: an observer of "newSkin" must not be able to disturb the walk.
    std::vector<SkinRef> skins = skinsCollection_;
    for (const SkinRef& skin : skins) {
        // Skins are compared as objects, so with one "A.kvns" in each folder both are set in turn:
        // the later one stays, after up to two notifications.
        if (skin->skinName() == name) setSkin(skin);
    }
}

}  // namespace kvn
