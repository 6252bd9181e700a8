#pragma once
// One radio station: a catalogue station (from a server reply), a user station
// (from the user-stations file or the station form) or the placeholder of a
// favourite the catalogue no longer lists. See CellObject for the threading
// rule: every setter that posts runs on the main loop.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/BitRate.h"
#include "core/CellObject.h"
#include "platform/foundation/Value.h"

namespace kvn {

enum StationStatus : int32_t {
    StationStatusNone = 0,
    StationStatusHot = 2,
    // any other value marks a new station
};

class Station;
using StationRef = std::shared_ptr<Station>;

class Station : public CellObject {
public:
    static constexpr const char* kNewPlayingStateNotification = "newPlayingState";
    static constexpr const char* kNewArtistTrackNotification = "newArtistTrack";
    static constexpr const char* kNewListenersCountNotification = "newListenersCount";
    static constexpr const char* kBckModeNotification = "bckMode";
    static constexpr const char* kNameUpdatedNotification = "nameUpdated";

    // A catalogue station from a server station dictionary; none when no
    // stream variant is usable (callers skip such entries).
    static StationRef initStation(const Value& dict);
    // A user station from a user-station record; none when no variant is usable.
    static StationRef initCustomStation(const Value& record);
    // The placeholder of a lost favourite: the dictionary's "name", one
    // unplayable variant "?"; the caller sets objID.
    static StationRef initEmptyStation(const Value& dict);

    int32_t listenersCount() const { return listenersCount_; }
    void setListenersCount(int32_t v) { listenersCount_ = v; }
    int32_t loversCount() const { return loversCount_; }
    void setLoversCount(int32_t v) { loversCount_ = v; }

    // Never empty for a station that exists. The station form may replace or
    // add entries (main loop).
    std::vector<BitRateRef>& bitrates() { return bitrates_; }
    const std::vector<BitRateRef>& bitrates() const { return bitrates_; }
    void setBitrates(std::vector<BitRateRef> b) { bitrates_ = std::move(b); }
    // Index into bitrates of the chosen variant.
    int32_t currentBitrate() const { return currentBitrate_; }
    void setCurrentBitrate(int32_t i) { currentBitrate_ = i; }
    // The chosen variant (the first one when currentBitrate is out of range).
    BitRateRef currentBitRate() const;

    const std::string& currentArtist() const { return currentArtist_; }
    const std::string& currentTrack() const { return currentTrack_; }
    int32_t status() const { return status_; }
    void setStatus(int32_t s) { status_ = s; }
    bool nowPlaying() const { return nowPlaying_; }
    bool custom() const { return custom_; }
    void setCustom(bool c) { custom_ = c; }
    bool enableBackgroundMode() const { return enableBackgroundMode_; }

    // Posts "newPlayingState" when nowPlaying changes.
    void updatePlayingState(bool playing);
    // Posts "newArtistTrack" once when either text differs by content; an
    // absent text always counts as different (and is stored as empty).
    void updateArtist(const std::optional<std::string>& artist, const std::optional<std::string>& andTrack);
    // Posts "newListenersCount" when the count changes.
    void updateListeners(int32_t count);
    // Posts "bckMode" when the flag changes.
    void setEnableBackgroundMode(bool enable);
    // Replaces the name unless the very stored text is passed back; for a user
    // station every replacement posts "nameUpdated" (a name read afresh from a
    // form is a new value even when its text is unchanged).
    void setName(const std::string& name) override;

    // Tells the catalogue server this station is being listened to (command 1);
    // nothing for a user station. The reply's "count" updates the listeners.
    void enterChannel();
    void enterChannelCompleted(const std::optional<Value>& reply);
    // Puts the default logo back on a catalogue station whose real logo is in
    // place, so the next downloadLogo fetches it again (memory warnings).
    void freeLogo();
    // The user-station record: id, name and the first two variants.
    Dict storeFormat() const;

    // The address of the placeholder variant of initEmptyStation (never plays).
    static constexpr const char* kPlaceholderStreamURL = "http://unavailable.invalid/station.mp3";

    Station() = default;

private:
    void setUpCommon();  // the shared tail of the three constructors

    int32_t listenersCount_ = 0;
    int32_t loversCount_ = 0;
    std::vector<BitRateRef> bitrates_;
    int32_t currentBitrate_ = 0;
    std::string currentArtist_;
    std::string currentTrack_;
    int32_t status_ = 0;
    bool nowPlaying_ = false;
    bool custom_ = false;
    bool enableBackgroundMode_ = false;
};

// Parses the "urls" list of a station dictionary or record into variants,
// skipping unusable entries.
std::vector<BitRateRef> parseBitrates(const Value* urls);

}  // namespace kvn
