#pragma once
// All skins, the default skin and the one in force. Created once by the core
// before it reads its settings; lives for the process. Main thread only:
// every operation runs there, and "newSkin" is posted on the caller's thread.
// defRadioImage/defAppImage are written once during creation and only read
// afterwards (model objects built on other threads read them without a lock).
#include <memory>
#include <string>
#include <vector>
#include "skins/Skin.h"

namespace kvn {

class SkinManager {
public:
    // Name of the notification posted by setSkin (no object).
    static constexpr const char* kNewSkinNotification = "newSkin";
    static constexpr const char* kDefaultSkinName = "Default.kvns";

    // Default skin from bundle()/Skins/Default.kvns, further skins from the
    // Documents folder, then from bundle()/Skins.
    SkinManager();
    // Tests: the same, over the given folders (skinsDir holds "Default.kvns").
    SkinManager(const std::string& documentsDir, const std::string& skinsDir);

    // Appends the skin folders found directly in documents, then in the skins folder.
    void loadAdditionalSkins();
    // Appends every "*.kvns" folder directly inside dir (byte-wise name order),
    // except "Default.kvns".
    void loadSkinsFromDirectory(const std::string& dir);

    // The current skin's image of that name, else the default skin's, else none.
    ImageRef getSkinComponentWithFileName(const std::string& fileName) const;
    // The default skin's image of that name, else none.
    ImageRef getDefaultSkinComponentWithFileName(const std::string& fileName) const;

    // Makes the skin current and posts "newSkin" once; none or the current skin
    // changes nothing and posts nothing.
    void setSkin(const SkinRef& skin);
    // setSkin for every skin of exactly that name, first to last.
    void setSkinWithName(const std::string& name);

    const SkinRef& currentSkin() const { return currentSkin_; }
    const SkinRef& defaultSkin() const { return defaultSkin_; }
    const std::vector<SkinRef>& skinsCollection() const { return skinsCollection_; }
    const ImageRef& defRadioImage() const { return defRadioImage_; }
    const ImageRef& defAppImage() const { return defAppImage_; }

private:
    void build();

    std::string documentsDir_;
    std::string skinsDir_;
    SkinRef defaultSkin_;
    SkinRef currentSkin_;
    std::vector<SkinRef> skinsCollection_;
    ImageRef defRadioImage_;
    ImageRef defAppImage_;
};

}  // namespace kvn
