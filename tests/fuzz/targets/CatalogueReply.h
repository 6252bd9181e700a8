#pragma once
// Catalogue-server replies: the JSON reading and every model object the
// core builds from a reply (stations of "chs", "chs_listen" and "chs_fav",
// categories of "cats", applications of a list reply, listener counts).
// Any JSON value that reads writes back to a text that reads to the same
// value. A station built from a reply keeps addresses that parse, and stored
// as a user station it writes a file that reads back into a station again.
#include <algorithm>
#include <string>

#include "core/Category.h"
#include "core/Connector.h"
#include "core/RecommendedApp.h"
#include "core/Station.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kvn::fuzz {
inline void checkCatalogueStation(const StationRef& st) {
    FUZZ_CHECK(!st->bitrates().empty());
    for (const auto& b : st->bitrates()) {
        FUZZ_CHECK(!b->bitrateName().empty());
        FUZZ_CHECK(Url::parse(b->bitrateURL()).has_value());
    }
    if (st->logo_url()) checkAddressAgreement(*st->logo_url());
    Dict record = st->storeFormat();
    auto back = plist::parse(plist::write(Value(Dict{{"customstations", Dict{{st->idText(), Value(record)}}}})));
    FUZZ_CHECK(back.has_value());
    const Value* stored = back->find("customstations")->find(st->idText());
    FUZZ_CHECK(stored != nullptr);
    auto again = Station::initCustomStation(*stored);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->bitrates().size() == std::min<size_t>(2, st->bitrates().size()));
}

inline void catalogueReply(const std::string& text) {
    if (auto v = json::parse(text)) {
        auto again = json::parse(json::write(*v));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *v);
    }
    auto reply = Connector::parseAnswer(text);
    if (!reply) return;
    if (reply->isArray()) {
        for (const Value& entry : reply->asArray())
            if (entry.isDict()) (void)RecommendedApp::initApp(entry);
        return;
    }
    for (const char* key : {"chs", "chs_listen", "chs_fav"}) {
        const Value* list = reply->find(key);
        if (!list || !list->isArray()) continue;
        for (const Value& entry : list->asArray())
            if (auto st = Station::initStation(entry)) checkCatalogueStation(st);
    }
    if (const Value* cats = reply->find("cats"); cats && cats->isArray())
        for (const Value& entry : cats->asArray())
            if (entry.isDict()) (void)Category::initCategory(entry);
    // The listeners refresh: id text -> count; the placeholder of a lost favourite.
    for (const auto& [key, value] : reply->asDict()) {
        (void)Value(key).doubleValue();
        (void)value.intValue();
        if (value.isDict()) (void)Station::initEmptyStation(value);
    }
}
}  // namespace kvn::fuzz
