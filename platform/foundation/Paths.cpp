/*
 * Settles the home and bundle folders and looks up text in the bundle's Info.plist. The state sits
 * in globals behind one mutex. Home is worked out on first use unless set before, while a new
 * bundle folder drops the parsed file, so the next lookup reads it again.
 */
#include "platform/foundation/Paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"

#ifndef KVN_BUNDLE_DIR
#define KVN_BUNDLE_DIR "resources"
#endif

namespace kvn::paths {

namespace {
std::mutex g_mutex;                  // guards the three fields below
std::optional<std::string> g_home;   // set by setHome, else the XDG folder
std::string g_bundle = KVN_BUNDLE_DIR;
std::optional<Value> g_info;         // cached Info.plist of g_bundle

std::string userHome() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// The per-user data folder the desktop's base-directory convention names.
std::string defaultHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored in favour of .local/share under the user's
    // home.
    std::string base = (xdg && *xdg == '/') ? std::string(xdg) : files::join(userHome(), ".local/share");
    return files::join(base, "kalvetrin");
}
}  // namespace

std::string home() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_home) {
        g_home = defaultHome();
        // Only the default folder is created; one given to setHome is taken as it is.
        files::createDirectories(*g_home);
    }
    return *g_home;
}

std::string documents() {
    // home() locks g_mutex itself, so it must not be called with that mutex held.
    std::string d = files::join(home(), "Documents");
    files::createDirectories(d);
    return d;
}

std::string bundle() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_bundle;
}

void setHome(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_home = dir;
}

void setBundle(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_bundle = dir;
    g_info.reset();
}

std::string infoString(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_info) {
        auto v = plist::readFile(files::join(g_bundle, "Info.plist"));
        // A failed read is cached as an empty dictionary and not retried until setBundle.
        g_info = v ? *v : Value(Dict{});
    }
    // The pointer leads into g_info, so the lock must last until the text is copied out.
    const Value* found = g_info->find(key);
    if (!found) return "";
    if (found->isString()) return found->asString();
    if (found->isInt()) return std::to_string(found->asInt());
    if (found->isBool()) return found->asBool() ? "1" : "0";
    return "";
}

}  // namespace kvn::paths
