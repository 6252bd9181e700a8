#include "app/StartupWarmup.h"

#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Text.h"

namespace kvn {

namespace {

bool isImageName(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot + 1);
    return ext == "png" || ext == "gif" || ext == "jpg";
}

// The splash picture first, then the default skin (the core reads it
// first), then the other shipped skins.
std::vector<std::string> launchImages() {
    const std::string bundle = paths::bundle();
    const std::string skins = files::join(bundle, "Skins");
    std::vector<std::string> out{files::join(bundle, "Default.png")};
    std::vector<std::string> folders{files::join(skins, "Default.kvns")};
    for (const std::string& entry : files::listDirectory(skins))
        if (entry != "Default.kvns" && entry.size() > 5 && entry.compare(entry.size() - 5, 5, ".kvns") == 0)
            folders.push_back(files::join(skins, entry));
    for (const std::string& folder : folders)
        for (const std::string& entry : files::listDirectory(folder))
            if (isImageName(entry)) out.push_back(files::join(folder, entry));
    return out;
}

}  // namespace

StartupWarmup::StartupWarmup() {
    // Loads the configuration and the font caches once for the process,
    // then measures a line in the splash panel's font, which makes the text
    // layer's font map and loads that face.
    fonts_ = std::thread([] {
        FcInit();
        gfx::text::sizeOfLine("Kalvetrin", gfx::Font::named("TrebuchetMS-Bold", 16));
    });
    images_ = std::thread([this] { Image::prefetch(launchImages(), stop_); });
}

void StartupWarmup::textReady() {
    if (fonts_.joinable()) fonts_.join();
}

void StartupWarmup::launchDone() {
    stop_ = true;
    if (images_.joinable()) images_.join();
    Image::dropPrefetched();
}

StartupWarmup::~StartupWarmup() {
    textReady();
    launchDone();
}

}  // namespace kvn
