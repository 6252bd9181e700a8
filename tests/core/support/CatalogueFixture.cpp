/*
 * Controls the scripted catalogue server and builds the surroundings an AppCore needs in a test.
 * CatalogueServer talks to its server process through special paths, using the same HTTP layer as
 * the program. CoreEnv writes a temporary bundle, points the path and string lookups at it, and
 * registers the fake hooks and the reachability reader. All this happens in its constructor, so a
 * core made later by makeCore() starts with it in place. The destructor takes the registrations
 * out again.
 */
#include "CatalogueFixture.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/Http.h"
#include "platform/net/Reachability.h"

namespace kvn::test {

CatalogueServer::CatalogueServer(const Value& script, const std::string& salt)
    : server_("catalogue_server.py", {"--salt", salt}) {
    // If the server did not start, nothing is sent, and ok() tells the test so.
    if (server_.ok()) setScript(script);
}

void CatalogueServer::setScript(const Value& script) {
    http::Request req;
    req.url = server_.url("/__script");
    req.method = "POST";
    req.body = json::write(script);
    http::perform(req);
}

Array CatalogueServer::requests() {
    http::Request req;
    req.url = server_.url("/__requests");
    auto resp = http::perform(req);
    auto v = json::parse(resp.body);
    // A reply that is not a JSON array gives an empty list, so a failed query looks the same as no
    // recorded requests.
    return v && v->isArray() ? v->asArray() : Array{};
}

Array CatalogueServer::requestsWithCmd(const std::string& cmd) {
    Array out;
    for (const Value& r : requests())
        if (const Value* c = r.find("cmd"); c && c->isString() && c->asString() == cmd) out.push_back(r);
    return out;
}

void CatalogueServer::reset() {
    http::Request req;
    req.url = server_.url("/__reset");
    req.method = "POST";
    http::perform(req);
}

CoreEnv::CoreEnv(const std::string& serverURL) {
    RunLoop::main().adoptCurrentThread();
    // The shipped core strings, so alerts and default texts are the real ones.
    std::string real = realBundleDir() + "/strings/en/Localizable.core.strings";
    // When the real table cannot be read the copy is skipped without an error, and the environment
    // is still built.
    if (auto text = files::readFile(real)) dir.write("bundle/strings/en/Localizable.core.strings", *text);
    setServerURL(serverURL);
    // The reader captures these shared pointers and not the environment, so it does not depend on
    // the CoreEnv object's lifetime. A later setConnection() shows at the next reading, and
    // cellular counts as both reachable and WWAN.
    auto status = status_;
    auto readings = readings_;
    reachability::setReader([status, readings] {
        ++*readings;
        reachability::Flags f;
        f.reachable = *status != ConnectionStatusNone;
        f.isWWAN = *status == ConnectionStatusCellular;
        return f;
    });
    hooks::setListeningScreen(screen);
    hooks::setAlertPresenter(alerts);
    hooks::setAppShell(shell);
}

CoreEnv::~CoreEnv() {
    // Work already queued on the main loop runs while the core and the fake hooks still exist.
    RunLoop::main().runPending();
    AppCore::setInstance(nullptr);
    core.reset();
    hooks::setListeningScreen(nullptr);
    hooks::setAlertPresenter(nullptr);
    hooks::setAppShell(nullptr);
    reachability::setReader(nullptr);
}

void CoreEnv::setServerURL(const std::string& url) {
    // The file has to be written before setBundle() drops the cached copy, and the strings are
    // reloaded last so that they come from this bundle.
    plist::writeFile(dir.bundle() + "/Info.plist",
                     Value(Dict{{"CFBundleName", "Kalvetrin"},
                                {"CFBundleVersion", "2.5"},
                                {"KVNCatalogueServerURL", url},
                                {"KVNSigningSalt", kTestSalt}}));
    paths::setBundle(dir.bundle());   // drops the cached Info.plist
    strings::reload();
}

std::shared_ptr<AppCore> CoreEnv::makeCore() {
    // The old core is uninstalled first, so the new one is not constructed while its predecessor
    // is still the instance.
    AppCore::setInstance(nullptr);
    core = std::make_shared<AppCore>();
    AppCore::setInstance(core);
    return core;
}

void CoreEnv::setConnection(ConnectionStatus status) { *status_ = status; }

std::string CoreEnv::documents() const { return paths::documents(); }

Value stationDict(int id, const std::string& name, int count, const std::string& url) {
    return Value(Dict{{"name", name},
                      {"id_channel", id},
                      {"count", count},
                      {"status", 0},
                      {"urls", Array{Dict{{"bitrate", 128}, {"url", url}}}}});
}

}  // namespace kvn::test
