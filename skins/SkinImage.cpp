/*
 * Keeps one process-wide weak reference to a skin manager and forwards image look-ups to it.
 */
#include "skins/SkinImage.h"

#include <mutex>

#include "skins/SkinManager.h"

namespace kvn {

namespace {
std::mutex gMutex;
std::weak_ptr<SkinManager> gInUse;  // guarded by gMutex
}  // namespace

void setSkinManagerInUse(const std::shared_ptr<SkinManager>& manager) {
    std::lock_guard<std::mutex> lock(gMutex);
    gInUse = manager;
}

std::shared_ptr<SkinManager> skinManagerInUse() {
    std::lock_guard<std::mutex> lock(gMutex);
    // The caller gets an owning pointer, or null once the manager is gone, so the manager stays
    // alive through a look-up made after the mutex is released.
    return gInUse.lock();
}

ImageRef skinImage(const std::string& fileName) {
    auto m = skinManagerInUse();
    return m ? m->getSkinComponentWithFileName(fileName) : nullptr;
}

ImageRef defaultSkinImage(const std::string& fileName) {
    auto m = skinManagerInUse();
    return m ? m->getDefaultSkinComponentWithFileName(fileName) : nullptr;
}

}  // namespace kvn
