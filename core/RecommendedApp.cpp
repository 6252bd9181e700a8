/*
 * Builds an application entry from a parsed dictionary and later opens its address with the
 * desktop's opener. initApp fills the fields inherited from CellObject together with the price and
 * url kept here, and open works only from that stored url. An address that fails Url::isAddress is
 * stored as none, which makes open do nothing.
 */
#include "core/RecommendedApp.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "core/AppCore.h"
#include "platform/foundation/Url.h"
#include "skins/SkinManager.h"

extern char** environ;

namespace kvn {

namespace {
std::optional<std::string> address(const Value& dict, const char* key) {
    const Value* v = dict.find(key);
    if (!v || !v->isString() || v->asString().empty() || !Url::isAddress(v->asString())) return std::nullopt;
    return v->asString();
}
}  // namespace

RecommendedAppRef RecommendedApp::initApp(const Value& dict) {
    auto app = std::make_shared<RecommendedApp>();
    app->type_ = CellObjectTypeApp;
    // Anything but a dictionary still yields an entry, with just its type set, so callers get no
    // null here.
    if (!dict.isDict()) return app;
    if (const Value* n = dict.find("name")) app->name_ = n->stringValue().value_or("");
    if (const Value* id = dict.find("id_app")) app->objID_ = double(id->intValue());
    app->logo_url_ = address(dict, "logo_url");
    app->url_ = address(dict, "url");
    if (const Value* p = dict.find("price")) {
        if (p->isNumber()) {
            char buf[64];
            // For example 1.5 becomes "1.50" and 12 becomes "12.00".
            std::snprintf(buf, sizeof buf, "%4.2f", double(float(p->doubleValue())));
            app->price_ = buf;
        } else if (p->isString()) {
            app->price_ = p->asString();
        }
    }
    app->downloadedLogo_ = false;
    app->downloadInProgress_ = false;
    if (auto core = AppCore::existing())
        if (auto& skins = core->skinager()) app->logo_ = skins->defAppImage();
    return app;
}

void RecommendedApp::open() {
    // Only web addresses are handed to the desktop's opener, as an argument
    // (never through a shell).
    if (!url_) return;
    auto u = Url::parse(*url_);
    if (!u || (u->scheme != "http" && u->scheme != "https")) return;
    std::string target = *url_;
    // The thread owns a copy of the address, so the entry may die while it runs. Waiting there
    // reaps the child without blocking the caller.
    std::thread([target] {
        char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
    }).detach();
}

}  // namespace kvn
