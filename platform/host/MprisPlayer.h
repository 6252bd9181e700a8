#pragma once
// The desktop's remote-control source: an MPRIS 2 player on the session bus,
// through which the media keys, a headset's buttons and the panel's and lock
// screen's player controls reach the application. The player is on the bus
// (org.mpris.MediaPlayer2.<name>, or <name>.instance<pid> when another copy
// holds that) only while the application receives remote-control events, so
// in the foreground the desktop's controls go to other players. Its methods
// become remote-control events on the main loop: PlayPause 103, Next 104,
// Previous 105. Play, Pause and Stop (and a Rate of 0, which MPRIS makes a
// pause) ask for a state, not a change: the owner's request handler decides
// on the main loop, from the state at that moment, what each does. So does a
// written Volume. What it reports of playback and volume is what its owner
// last set (setNowPlaying): a read right after a write may give the old
// value until the main loop has applied it.
//
// The bus is served on a thread of its own that sleeps in poll() until the
// bus or this object has something for it: while no call comes it costs
// nothing. Without a session bus, or when the bus refuses both names or goes
// away, one line on stderr says the desktop media controls are off, and the
// player does nothing more (no retry); the program runs on as before.
//
// Owned by the program's host (app/), never by the application object, so
// tests that move the application to the background meet no bus. Created,
// used and destroyed on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kvn::host {

// What plays, as the desktop is told.
struct NowPlaying {
    enum class Status { Stopped, Paused, Playing };
    Status status = Status::Stopped;
    // An object path naming what plays (the MPRIS track id); empty when
    // nothing is there. A path D-Bus would refuse counts as empty.
    std::string trackId;
    // The program's volume, 0 to 1.
    double volume = 1.0;
    // Whether Next and Previous would change what plays.
    bool canGoNext = false;
    bool canGoPrevious = false;
    // Seconds into what plays, where that has a place to be in (a
    // recording); reported as it was when set, moved on by the clock while
    // Playing. None (a live station): Position is 0.
    std::optional<double> position = std::nullopt;
    bool operator==(const NowPlaying&) const = default;
};

// What the desktop asks for beyond the toggle, next and previous.
struct PlayerRequest {
    enum class Kind { Play, Pause, Stop, Volume };
    Kind kind = Kind::Play;
    double volume = 0;   // Volume only: already held to 0..1, never -0.0
};

class MprisPlayer {
public:
    // name: the bus name's last part ("kalvetrin"); identity: the name the
    // desktop shows ("Kalvetrin"). Connects on the bus thread: never waits.
    MprisPlayer(const std::string& name, const std::string& identity);
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    // The desktop learns of every change through PropertiesChanged.
    void setNowPlaying(const NowPlaying& now);
    // Called on the main loop with each request, in the order the calls came
    // (and in order with the toggle, next and previous). The bus thread has
    // answered the call by then: the handler decides from the state it finds,
    // never from what was last reported. Set and cleared on the main thread;
    // a request that finds no handler is dropped.
    void setRequestHandler(std::function<void(const PlayerRequest&)> handler);
    // Leaves the bus and joins its thread: afterwards nothing more is posted
    // to the main loop, so the window host that wakes it may go. The
    // destructor does it too; a second call does nothing.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn::host
