// The database of favourites and logos with a realistic fill: 10,000 cached
// logos (a long-used installation) and 50 favourites. Prints the query plan
// of the logo lookup first: it must search the (objID, type) index, never
// scan the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/StorageManager.h"
#include "platform/graphics/Image.h"

namespace fs = std::filesystem;
using namespace kvn;

namespace {

constexpr int kCachedLogos = 10000;
constexpr int kFavorites = 50;

struct Fixture {
    fs::path dir;
    std::unique_ptr<StorageManager> store;
    kvn::Data logo;

    Fixture() {
        char tmpl[] = "/tmp/kvn-storage-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        logo = Image::create(60, 60)->pngData();
        store = std::make_unique<StorageManager>((dir / "kvnstorage.sqlite").string());
        // Stations and applications share ids; a few objects have several records.
        for (int i = 0; i < kCachedLogos; ++i) store->cacheImageData(i / 2, i % 2, logo);
        for (int i = 0; i < kFavorites; ++i) store->addFavoriteStationWithID(1000 + i);
        std::printf("logo lookup plan:\n");
        for (const auto& line : store->lookupQueryPlan()) std::printf("  %s\n", line.c_str());
        std::fflush(stdout);
    }
    ~Fixture() {
        store.reset();
        fs::remove_all(dir);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LogoLookupHit(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        auto data = f.store->cachedImageData((i * 7919) % (kCachedLogos / 2), i % 2);
        ++i;
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_LogoLookupHit);

void BM_LogoLookupMiss(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        auto data = f.store->cachedImageData(kCachedLogos + i++, 0);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_LogoLookupMiss);

// The whole answer a lookup thread gives: the record and the decoded image.
void BM_LogoLookupDecoded(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        auto image = f.store->cachedImage((i++ * 7919) % (kCachedLogos / 2), 0);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_LogoLookupDecoded);

// One committed transaction per insert, as after each download.
void BM_LogoInsert(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        bool ok = f.store->cacheImageData(20000 + i++, 0, f.logo);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_LogoInsert)->Iterations(200);

void BM_FavoritesLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto list = f.store->favoritesList();
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_FavoritesLoad);

}  // namespace

BENCHMARK_MAIN();
