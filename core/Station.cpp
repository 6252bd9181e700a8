/*
 * Turns catalogue entries, user records and lost favourites into station objects, then keeps their
 * live state. The three init functions fill the fields directly and finish in setUpCommon, so they
 * share the same starting texts, logo and chosen variant. After that the update methods compare,
 * store and only then post, so an observer that reads the station back finds the new value. The
 * server's answer to enterChannel takes the same path, through enterChannelCompleted into
 * updateListeners.
 */
#include "core/Station.h"

#include "core/AppCore.h"
#include "core/Connector.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Url.h"
#include "skins/SkinManager.h"

namespace kvn {

namespace {

void post(const char* name, const void* object) { NotificationCenter::defaultCenter().post(name, object); }

std::string localizedOrEmpty(const char* key) { return strings::lookup(key).value_or(""); }

// A text value, or none for any other kind.
std::optional<std::string> text(const Value& dict, const char* key) {
    const Value* v = dict.find(key);
    return v ? v->stringValue() : std::nullopt;
}

int64_t integer(const Value& dict, const char* key) {
    const Value* v = dict.find(key);
    return v ? v->intValue() : 0;
}

ImageRef defaultStationLogo() {
    if (auto core = AppCore::existing())
        if (auto& skins = core->skinager()) return skins->defRadioImage();
    return nullptr;
}

}  // namespace

// A bitrate of 128 gives the name "128", a missing one "0". A missing, empty or malformed address
// is passed on as none, and a null answer from BitRate::initWithName drops the entry. List order
// is kept, because currentBitrate is an index into it.
std::vector<BitRateRef> parseBitrates(const Value* urls) {
    std::vector<BitRateRef> out;
    if (!urls || !urls->isArray()) return out;
    for (const Value& variant : urls->asArray()) {
        if (!variant.isDict()) continue;
        std::string name = std::to_string(integer(variant, "bitrate"));
        std::optional<std::string> url = text(variant, "url");
        if (url && (url->empty() || !Url::isAddress(*url))) url.reset();
        if (auto b = BitRate::initWithName(name, url)) out.push_back(std::move(b));
    }
    return out;
}

BitRateRef Station::currentBitRate() const {
    if (bitrates_.empty()) return nullptr;
    // With three variants, index 2 gives the last one, while -1 or 3 falls through to the first.
    if (currentBitrate_ >= 0 && size_t(currentBitrate_) < bitrates_.size()) return bitrates_[currentBitrate_];
    return bitrates_.front();
}

void Station::setUpCommon() {
    currentBitrate_ = 0;
    currentArtist_ = localizedOrEmpty("unknownArtist");
    currentTrack_ = localizedOrEmpty("unknownTrack");
    downloadInProgress_ = false;
    // The flag starts false, so this posts "bckMode" once for each new station.
    setEnableBackgroundMode(true);
    logo_ = defaultStationLogo();
}

StationRef Station::initStation(const Value& dict) {
    if (!dict.isDict()) return nullptr;
    auto st = std::make_shared<Station>();
    st->type_ = CellObjectTypeStation;
    st->name_ = text(dict, "name").value_or("");
    st->objID_ = double(integer(dict, "id_channel"));
    st->listenersCount_ = int32_t(integer(dict, "count"));
    st->status_ = int32_t(integer(dict, "status"));
    if (auto logo = text(dict, "logo_url"); logo && !logo->empty() && Url::isAddress(*logo))
        st->logo_url_ = *logo;
    st->bitrates_ = parseBitrates(dict.find("urls"));
    // Leaves before setUpCommon, so a rejected entry posts nothing.
    if (st->bitrates_.empty()) return nullptr;
    st->downloadedLogo_ = false;
    st->setUpCommon();
    return st;
}

StationRef Station::initCustomStation(const Value& record) {
    if (!record.isDict()) return nullptr;
    auto st = std::make_shared<Station>();
    st->type_ = CellObjectTypeStation;
    st->custom_ = true;
    if (const Value* id = record.find("id_channel")) st->objID_ = id->doubleValue();
    st->name_ = text(record, "name").value_or("");
    st->bitrates_ = parseBitrates(record.find("urls"));
    if (st->bitrates_.empty()) return nullptr;
    st->downloadedLogo_ = true;   // a user station never downloads a logo
    st->setUpCommon();
    return st;
}

StationRef Station::initEmptyStation(const Value& dict) {
    auto st = std::make_shared<Station>();
    st->type_ = CellObjectTypeStation;
    if (dict.isDict()) st->name_ = text(dict, "name").value_or("");
    // Built directly rather than through parseBitrates, so the list holds one variant even when
    // dict is no dictionary.
    st->bitrates_.push_back(std::make_shared<BitRate>("?", kPlaceholderStreamURL));
    st->downloadedLogo_ = true;
    st->setUpCommon();
    return st;
}

void Station::updatePlayingState(bool playing) {
    if (playing == nowPlaying_) return;
    nowPlaying_ = playing;
    post(kNewPlayingStateNotification, this);
}

void Station::updateArtist(const std::optional<std::string>& artist, const std::optional<std::string>& andTrack) {
    // The absence tests come first, so neither optional is dereferenced while empty. An absent
    // text is stored as "", and a later present "" then counts as unchanged.
    bool changed = !artist || !andTrack || *artist != currentArtist_ || *andTrack != currentTrack_;
    if (!changed) return;
    currentArtist_ = artist.value_or("");
    currentTrack_ = andTrack.value_or("");
    post(kNewArtistTrackNotification, this);
}

void Station::updateListeners(int32_t count) {
    if (count == listenersCount_) return;
    listenersCount_ = count;
    post(kNewListenersCountNotification, this);
}

void Station::setEnableBackgroundMode(bool enable) {
    if (enable == enableBackgroundMode_) return;
    enableBackgroundMode_ = enable;
    post(kBckModeNotification, this);
}

void Station::setName(const std::string& name) {
    if (&name == &name_) return;
    name_ = name;
    if (custom_) post(kNameUpdatedNotification, this);
}

void Station::enterChannel() {
    if (custom_) return;
    // The callback holds a shared reference, so the station lives until the reply is handled.
    // shared_from_this needs a station already owned by a shared_ptr.
    auto self = std::static_pointer_cast<Station>(shared_from_this());
    Dict cmd{{"cmd", "1"}, {"id_channel", idText()}};
    Connector::performAsyncJSONRequest(cmd, Connector::catalogueURL(),
                                       [self](const std::optional<Value>& reply) { self->enterChannelCompleted(reply); });
}

void Station::enterChannelCompleted(const std::optional<Value>& reply) {
    // No reply, or one without "count", counts as 0: a station showing 57 listeners drops to 0 and
    // posts.
    int32_t count = 0;
    if (reply && reply->isDict())
        if (const Value* c = reply->find("count")) count = int32_t(c->intValue());
    updateListeners(count);
}

void Station::freeLogo() {
    if (custom_ || !downloadedLogo_) return;
    setLogo(defaultStationLogo());
    downloadedLogo_ = false;
}

// Writes the top-level keys that initCustomStation reads. Of the variants 128, 192 and 320, only
// 128 and 192 are stored.
Dict Station::storeFormat() const {
    Array urls;
    for (size_t i = 0; i < bitrates_.size() && i < 2; ++i) urls.push_back(bitrates_[i]->storeFormat());
    return Dict{{"id_channel", idText()}, {"name", name_}, {"urls", std::move(urls)}};
}

}  // namespace kvn
