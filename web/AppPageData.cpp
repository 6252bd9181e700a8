// The application's web site: AppCore's managers and the bundle's own web
// folder. Kept apart so that tests, which give the server their own managers,
// never need the whole core.
#include "core/AppCore.h"
#include "web/MongooseDaemon.h"
#include "web/WebManagementController.h"

namespace kvn {

namespace web {
std::shared_ptr<WebPageData> makeLazyManagerPageData(
    std::function<std::shared_ptr<UserStationsManager>()> stations,
    std::function<std::shared_ptr<RecordingsManager>()> records,
    std::function<std::shared_ptr<Station>(double)> stationByID);

std::shared_ptr<WebPageData> makeAppPageData() {
    // Looked up at each call (main loop): the core may rebuild its managers.
    return makeLazyManagerPageData(
        [] {
            auto core = AppCore::existing();
            return core ? core->usmanager() : nullptr;
        },
        [] {
            auto core = AppCore::existing();
            return core ? core->recordsManager() : nullptr;
        },
        [](double id) -> std::shared_ptr<Station> {
            auto core = AppCore::existing();
            return core ? core->stationByID(id) : nullptr;
        });
}
std::shared_ptr<MongooseDaemon> appMongooseDaemon() {
    auto core = AppCore::existing();
    return core ? core->mongooseDaemon() : nullptr;
}

std::shared_ptr<SkinManager> appSkinManager() {
    auto core = AppCore::existing();
    return core ? core->skinager() : nullptr;
}
}  // namespace web

MongooseDaemon::MongooseDaemon() = default;

}  // namespace kvn
