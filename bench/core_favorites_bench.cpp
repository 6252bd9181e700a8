// The favourites load of 50 stations: the reply of command 12 with 50
// stations, 50 favourites in a real SQLite store, every id resolving to a
// station (so no per-id look-up goes to the server). Runs in a temp home.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/AppCore.h"
#include "core/StorageManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

namespace {

kvn::Value favouritesReply(int count) {
    kvn::Array chs;
    for (int i = 0; i < count; ++i)
        chs.push_back(kvn::Dict{{"name", "Станция " + std::to_string(i)},
                                {"id_channel", 10000 + i},
                                {"count", i},
                                {"status", 0},
                                {"logo_url", "http://img.example/" + std::to_string(i) + ".png"},
                                {"urls", kvn::Array{kvn::Dict{{"bitrate", 128}, {"url", "http://s.example/128"}},
                                                    kvn::Dict{{"bitrate", 64}, {"url", "http://s.example/64"}}}}});
    return kvn::Dict{{"chs", chs}};
}

void BM_FavouritesLoad50(benchmark::State& state) {
    char tmpl[] = "/tmp/kvn-favbench-XXXXXX";
    std::string home = mkdtemp(tmpl);
    kvn::paths::setHome(home);
    kvn::RunLoop::main().adoptCurrentThread();
    auto core = std::make_shared<kvn::AppCore>();
    kvn::AppCore::setInstance(core);
    core->loadAdditionalManagers();
    for (int i = 0; i < 50; ++i) core->storageManager()->addFavoriteStationWithID(10000 + i);
    const std::optional<kvn::Value> reply = favouritesReply(50);

    for (auto _ : state) {
        core->loadFavStationCompleted(reply);
        benchmark::DoNotOptimize(core->favorites().size());
    }
    state.counters["favourites"] = double(core->favorites().size());
    state.counters["favStations"] = double(core->favStations().size());
    state.counters["stored"] = double(core->storageManager()->favoritesList().size());
    kvn::AppCore::setInstance(nullptr);
    core.reset();
    std::filesystem::remove_all(home);
}
// The favourites the counter reads (favorites(), rebuilt from the store on
// every load) stay at 50. What grows is the list of the reply's stations,
// favStations(): every load appends the whole reply again and it is never
// emptied, so after n loads it holds 50 x n stations. That is how the core
// keeps them (favourites outside the loaded pages must stay findable by id)
// and no fault: nothing is stored twice, a station lookup finds the first
// copy, and the application loads favourites once per launch or reconnect.
// Here it grows with every iteration, so the iteration count is fixed to keep
// the runs comparable.
BENCHMARK(BM_FavouritesLoad50)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_ParseFavouritesStations(benchmark::State& state) {
    const kvn::Value reply = favouritesReply(50);
    for (auto _ : state)
        for (const kvn::Value& entry : reply.find("chs")->asArray()) benchmark::DoNotOptimize(kvn::Station::initStation(entry));
}
BENCHMARK(BM_ParseFavouritesStations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
