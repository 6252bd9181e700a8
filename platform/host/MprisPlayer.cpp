#include "platform/host/MprisPlayer.h"

#include <pthread.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/host/BusLoop.h"
#include "platform/ui/Application.h"

namespace kvn::host {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr uint64_t kMethod = SD_BUS_VTABLE_UNPRIVILEGED;
constexpr uint64_t kFixed = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr uint64_t kChanging = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

const char* statusText(NowPlaying::Status s) {
    switch (s) {
    case NowPlaying::Status::Playing: return "Playing";
    case NowPlaying::Status::Paused: return "Paused";
    case NowPlaying::Status::Stopped: break;
    }
    return "Stopped";
}

// The methods that become remote-control events, and their subtypes.
int subtypeOf(std::string_view member) {
    using E = ui::RemoteControlEvent;
    if (member == "PlayPause") return E::TogglePlayPause;
    if (member == "Next") return E::NextTrack;
    if (member == "Previous") return E::PreviousTrack;
    return 0;
}

// The methods that ask for a state, and their requests.
std::optional<PlayerRequest::Kind> requestOf(std::string_view member) {
    using K = PlayerRequest::Kind;
    if (member == "Play") return K::Play;
    if (member == "Pause") return K::Pause;
    if (member == "Stop") return K::Stop;
    return std::nullopt;
}

// An error answer that stands for a connection that closed: sd-bus answers
// the calls still waiting with these when the bus goes.
bool connectionGone(int r) { return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE; }

// A volume as the desktop may read it: held to 0..1 as MPRIS asks (below 0
// is 0, so -inf too; above 1 is 1), never -0.0, which would read back as
// "-0.000000". No volume for a NaN.
std::optional<double> busVolume(double v) {
    if (std::isnan(v)) return std::nullopt;
    if (v <= 0.0) return 0.0;
    if (v >= 1.0) return 1.0;
    return v;
}

}  // namespace

struct MprisPlayer::Impl {
    // Fixed at construction.
    std::string primaryName, instanceName, identity;
    BusLoop loop;   // the bus thread sleeps in it; the main thread's requests wake it
    std::thread thread;
    // The owner's request handler: the bus thread's posts carry this pointer
    // (so they outlive the player harmlessly); the function itself is set,
    // read and called on the main thread only.
    using Handler = std::function<void(const PlayerRequest&)>;
    const std::shared_ptr<Handler> handler = std::make_shared<Handler>();

    // The main thread's requests, guarded by m; the bus thread takes them.
    std::mutex m;
    bool wantName = false;
    NowPlaying wanted;
    std::chrono::steady_clock::time_point wantedAt;   // when the owner set it
    bool stopping = false;

    // Bus thread only.
    sd_bus* bus = nullptr;
    NowPlaying shown;             // what the properties report
    std::chrono::steady_clock::time_point shownAt;   // when the owner set it
    NowPlaying told;              // what the last PropertiesChanged sent told
    bool nameWanted = false;
    std::string nameAsked;        // the name asked for or held; released as such
    sd_bus_slot* nameRequest = nullptr;   // the request awaiting its answer
    bool over = false;            // refused or gone: the service ends
    std::atomic<bool> saidOff{false};

    // The one line a player says when the desktop's controls cannot work.
    void sayOff(const std::string& why) {
        if (!saidOff.exchange(true)) logLine("Desktop media controls are off: %s", why.c_str());
    }

    void wake() { loop.wake(); }

    // ---- the bus thread ----

    void run();
    void serve();
    void takeRequests(bool& stop);
    void applyName(bool want);
    void askFor(const std::string& name);
    void show(const NowPlaying& now, std::chrono::steady_clock::time_point at);
    void request(const PlayerRequest& r) const;
    void busGone(const char* why);

    static int nameAnswered(sd_bus_message* m, void* self, sd_bus_error*);
    static int getProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* self, sd_bus_error*);
    static int setProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* value,
                           void* self, sd_bus_error* error);
    static int callMethod(sd_bus_message* m, void* self, sd_bus_error*);
    static const sd_bus_vtable* rootTable();
    static const sd_bus_vtable* playerTable();
};

// Every property of both interfaces, by name.
int MprisPlayer::Impl::getProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                   void* self, sd_bus_error*) {
    const Impl& d = *static_cast<Impl*>(self);
    const std::string_view p = property;
    const bool hasItem = !d.shown.trackId.empty();
    if (p == "Identity") return sd_bus_message_append(reply, "s", d.identity.c_str());
    if (p == "SupportedUriSchemes" || p == "SupportedMimeTypes") return sd_bus_message_append(reply, "as", 0);
    if (p == "PlaybackStatus") return sd_bus_message_append(reply, "s", statusText(d.shown.status));
    if (p == "CanPlay" || p == "CanPause") return sd_bus_message_append(reply, "b", hasItem);
    if (p == "CanGoNext") return sd_bus_message_append(reply, "b", d.shown.canGoNext);
    if (p == "CanGoPrevious") return sd_bus_message_append(reply, "b", d.shown.canGoPrevious);
    if (p == "CanControl") return sd_bus_message_append(reply, "b", true);
    if (p == "CanQuit" || p == "CanRaise" || p == "HasTrackList" || p == "CanSeek")
        return sd_bus_message_append(reply, "b", false);
    if (p == "Rate" || p == "MinimumRate" || p == "MaximumRate") return sd_bus_message_append(reply, "d", 1.0);
    if (p == "Volume") return sd_bus_message_append(reply, "d", d.shown.volume);
    if (p == "Position") {
        // Clients read it when they need it (it sends no signal).
        double seconds = d.shown.position.value_or(0);
        if (d.shown.position && d.shown.status == NowPlaying::Status::Playing)
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - d.shownAt).count();
        return sd_bus_message_append(reply, "x", int64_t(std::max(0.0, seconds) * 1e6));
    }
    if (p == "Metadata") {
        if (!hasItem) return sd_bus_message_append(reply, "a{sv}", 0);
        return sd_bus_message_append(reply, "a{sv}", 1, "mpris:trackid", "o", d.shown.trackId.c_str());
    }
    return -ENOENT;
}

// The writable properties, Volume and Rate. Volume is the desktop's volume
// control: a NaN is refused, anything else is held to 0..1 (busVolume); the
// owner applies it and reports the program's volume back through
// setNowPlaying. Nothing here plays faster or slower, so Rate stays 1.0; a
// rate of 0 is a pause, as MPRIS says, and a rate that is no finite number
// is refused.
int MprisPlayer::Impl::setProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* value,
                                   void* self, sd_bus_error* error) {
    double v = 0;
    const int r = sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    const auto& d = *static_cast<Impl*>(self);
    if (std::string_view(property) == "Volume") {
        const auto volume = busVolume(v);
        if (!volume) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "the volume is not a number");
        d.request({PlayerRequest::Kind::Volume, *volume});
        return r;
    }
    if (!std::isfinite(v)) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "the rate is not a finite number");
    if (v == 0.0) d.request({PlayerRequest::Kind::Pause});
    return r;
}

// A method call: the remote-control ones and the requests go to the main
// loop; Raise, Quit, Seek, SetPosition and OpenUri only answer.
int MprisPlayer::Impl::callMethod(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* member = sd_bus_message_get_member(m);
    if (const int subtype = subtypeOf(member))
        RunLoop::main().post([subtype] { ui::Application::shared().sendRemoteControlEvent({2, subtype}); });
    else if (const auto kind = requestOf(member))
        static_cast<Impl*>(self)->request({*kind});
    return sd_bus_reply_method_return(m, "");
}

// Decided on the main loop when it comes to it, never here: calls that come
// in a burst are all answered before the first one has been acted on.
void MprisPlayer::Impl::request(const PlayerRequest& r) const {
    RunLoop::main().post([handler = handler, r] {
        if (*handler) (*handler)(r);
    });
}

#define KVN_METHOD(name, args) SD_BUS_METHOD(name, args, "", &Impl::callMethod, kMethod)
#define KVN_PROPERTY(name, type, flags) SD_BUS_PROPERTY(name, type, &Impl::getProperty, 0, flags)

// sd-bus adds Properties (Get, GetAll, Set, PropertiesChanged), Introspectable
// and Peer around these tables.
const sd_bus_vtable* MprisPlayer::Impl::rootTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        KVN_METHOD("Raise", ""),
        KVN_METHOD("Quit", ""),
        KVN_PROPERTY("CanQuit", "b", kFixed),
        KVN_PROPERTY("CanRaise", "b", kFixed),
        KVN_PROPERTY("HasTrackList", "b", kFixed),
        KVN_PROPERTY("Identity", "s", kFixed),
        KVN_PROPERTY("SupportedUriSchemes", "as", kFixed),
        KVN_PROPERTY("SupportedMimeTypes", "as", kFixed),
        SD_BUS_VTABLE_END,
    };
    return table;
}

const sd_bus_vtable* MprisPlayer::Impl::playerTable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        KVN_METHOD("Next", ""),
        KVN_METHOD("Previous", ""),
        KVN_METHOD("Pause", ""),
        KVN_METHOD("PlayPause", ""),
        KVN_METHOD("Stop", ""),
        KVN_METHOD("Play", ""),
        KVN_METHOD("Seek", "x"),
        KVN_METHOD("SetPosition", "ox"),
        KVN_METHOD("OpenUri", "s"),
        // Declared as MPRIS asks; never sent, since nothing here can seek.
        SD_BUS_SIGNAL("Seeked", "x", 0),
        KVN_PROPERTY("PlaybackStatus", "s", kChanging),
        SD_BUS_WRITABLE_PROPERTY("Rate", "d", &Impl::getProperty, &Impl::setProperty, 0,
                                 kChanging | SD_BUS_VTABLE_UNPRIVILEGED),
        KVN_PROPERTY("Metadata", "a{sv}", kChanging),
        SD_BUS_WRITABLE_PROPERTY("Volume", "d", &Impl::getProperty, &Impl::setProperty, 0,
                                 kChanging | SD_BUS_VTABLE_UNPRIVILEGED),
        KVN_PROPERTY("Position", "x", 0),
        KVN_PROPERTY("MinimumRate", "d", kFixed),
        KVN_PROPERTY("MaximumRate", "d", kFixed),
        KVN_PROPERTY("CanGoNext", "b", kChanging),
        KVN_PROPERTY("CanGoPrevious", "b", kChanging),
        KVN_PROPERTY("CanPlay", "b", kChanging),
        KVN_PROPERTY("CanPause", "b", kChanging),
        KVN_PROPERTY("CanSeek", "b", kFixed),
        KVN_PROPERTY("CanControl", "b", kFixed),
        SD_BUS_VTABLE_END,
    };
    return table;
}

#undef KVN_METHOD
#undef KVN_PROPERTY

void MprisPlayer::Impl::run() {
    // Named, so its cost shows on its own (top -H, /proc/<pid>/task).
    pthread_setname_np(pthread_self(), "mpris-bus");
    // Finds the bus as every desktop program does: DBUS_SESSION_BUS_ADDRESS,
    // else $XDG_RUNTIME_DIR/bus. Connecting to a local socket does not wait;
    // the greeting is answered later, in serve().
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        sayOff(std::string("no session bus (") +
               (r == -ENOMEDIUM ? "DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are not set" : std::strerror(-r)) + ")");
        return;
    }
    r = sd_bus_add_object_vtable(bus, nullptr, kObjectPath, kRootInterface, rootTable(), this);
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, kObjectPath, kPlayerInterface, playerTable(), this);
    if (r < 0)
        sayOff(std::string("the player cannot be set up on the session bus (") + std::strerror(-r) + ")");
    else
        serve();
    nameRequest = sd_bus_slot_unref(nameRequest);
    // Closing gives up the name; nothing is flushed, so a stalled bus does
    // not hold up the quit.
    sd_bus_close(bus);
    bus = sd_bus_unref(bus);
}

// Until stop() or the end of the bus: each turn takes the main thread's
// requests, then whatever the bus has, then sleeps until the next of either.
void MprisPlayer::Impl::serve() {
    bool stop = false;
    const BusLoop::Result end = loop.serve(
        bus, [&] { takeRequests(stop); }, [&] { return stop || over; });
    if (end.end == BusLoop::End::BusGone)
        busGone(std::strerror(end.error));
    else if (end.end == BusLoop::End::Unwatchable)
        sayOff(std::string("the session bus cannot be watched (") + std::strerror(end.error) + ")");
}

void MprisPlayer::Impl::takeRequests(bool& stop) {
    bool want;
    NowPlaying now;
    std::chrono::steady_clock::time_point at;
    {
        std::lock_guard<std::mutex> lock(m);
        stop = stopping;
        want = wantName;
        now = wanted;
        at = wantedAt;
    }
    if (stop) return;
    applyName(want);
    show(now, at);
}

void MprisPlayer::Impl::applyName(bool want) {
    if (want == nameWanted) return;
    nameWanted = want;
    if (want) {
        askFor(primaryName);
        return;
    }
    // An answer still to come is no longer wanted. The release follows the
    // request on the connection, so the bus handles them in that order.
    nameRequest = sd_bus_slot_unref(nameRequest);
    if (!nameAsked.empty()) sd_bus_release_name_async(bus, nullptr, nameAsked.c_str(), nullptr, nullptr);
    nameAsked.clear();
}

void MprisPlayer::Impl::askFor(const std::string& name) {
    nameAsked = name;
    // Without SD_BUS_NAME_QUEUE: a name someone holds is refused at once.
    const int r = sd_bus_request_name_async(bus, &nameRequest, name.c_str(), 0, &Impl::nameAnswered, this);
    if (r >= 0) return;
    if (connectionGone(r) || sd_bus_is_open(bus) <= 0)
        busGone(std::strerror(-r));
    else
        sayOff("the name " + name + " cannot be asked for (" + std::strerror(-r) + ")");
    over = true;
}

void MprisPlayer::Impl::busGone(const char* why) {
    sayOff(std::string("the session bus went away (") + why + ")");
    over = true;
}

int MprisPlayer::Impl::nameAnswered(sd_bus_message* m, void* self, sd_bus_error*) {
    Impl& d = *static_cast<Impl*>(self);
    d.nameRequest = sd_bus_slot_unref(d.nameRequest);
    uint32_t answer = 0;
    const sd_bus_error* error = sd_bus_message_get_error(m);
    if (!error) sd_bus_message_read(m, "u", &answer);
    // 1: now the owner; 4: already was.
    if (answer == 1 || answer == 4) return 0;
    // The answer sd-bus makes up for a request still waiting when the
    // connection closed: no refusal, the bus is gone.
    if (error && (sd_bus_is_open(sd_bus_message_get_bus(m)) <= 0 || connectionGone(-sd_bus_message_get_errno(m)))) {
        d.nameAsked.clear();
        d.busGone(error->message ? error->message : "no answer");
        return 0;
    }
    // Another copy of the program has the name: MPRIS gives each further
    // instance a name of its own.
    if (d.nameAsked == d.primaryName) {
        d.askFor(d.instanceName);
        return 0;
    }
    d.nameAsked.clear();
    d.sayOff("the session bus refused the names " + d.primaryName + " and " + d.instanceName +
           (error && error->message ? std::string(" (") + error->message + ")" : std::string()));
    d.over = true;
    return 0;
}

// The properties report `now` at once; the signal names what changed since
// the last signal that was sent, so a change whose signal failed is named
// again by the next one.
void MprisPlayer::Impl::show(const NowPlaying& in, std::chrono::steady_clock::time_point at) {
    NowPlaying now = in;
    if (!now.trackId.empty() && !sd_bus_object_path_is_valid(now.trackId.c_str())) now.trackId.clear();
    now.volume = busVolume(now.volume).value_or(told.volume);
    shown = now;
    shownAt = at;
    if (now == told) return;
    std::vector<const char*> names;
    if (now.status != told.status) names.push_back("PlaybackStatus");
    if (now.trackId.empty() != told.trackId.empty()) {
        names.push_back("CanPlay");
        names.push_back("CanPause");
    }
    if (now.trackId != told.trackId) names.push_back("Metadata");
    if (now.volume != told.volume) names.push_back("Volume");
    if (now.canGoNext != told.canGoNext) names.push_back("CanGoNext");
    if (now.canGoPrevious != told.canGoPrevious) names.push_back("CanGoPrevious");
    names.push_back(nullptr);
    // The values are read from `shown` as the signal is made.
    if (sd_bus_emit_properties_changed_strv(bus, kObjectPath, kPlayerInterface, const_cast<char**>(names.data())) >= 0)
        told = now;
}

// ---- the main thread ----

MprisPlayer::MprisPlayer(const std::string& name, const std::string& identity) : d_(std::make_unique<Impl>()) {
    d_->primaryName = std::string("org.mpris.MediaPlayer2.") + name;
    d_->instanceName = d_->primaryName + ".instance" + std::to_string(::getpid());
    d_->identity = identity;
    if (!d_->loop.ready()) {
        d_->sayOff(std::string("no event descriptor (") + std::strerror(d_->loop.error()) + ")");
        return;
    }
    Impl* d = d_.get();
    auto& app = ui::Application::shared();
    d->wantName = app.isReceivingRemoteControlEvents();
    app.setRemoteControlHandler([d](bool receiving) {
        {
            std::lock_guard<std::mutex> lock(d->m);
            d->wantName = receiving;
        }
        d->wake();
    });
    d_->thread = std::thread([d] { d->run(); });
}

MprisPlayer::~MprisPlayer() { stop(); }

void MprisPlayer::setNowPlaying(const NowPlaying& now) {
    if (!d_->loop.ready()) return;
    {
        std::lock_guard<std::mutex> lock(d_->m);
        if (d_->wanted == now) return;
        d_->wanted = now;
        d_->wantedAt = std::chrono::steady_clock::now();
    }
    d_->wake();
}

void MprisPlayer::setRequestHandler(std::function<void(const PlayerRequest&)> handler) {
    *d_->handler = std::move(handler);
}

void MprisPlayer::stop() {
    if (!d_->thread.joinable()) return;
    ui::Application::shared().setRemoteControlHandler(nullptr);
    {
        std::lock_guard<std::mutex> lock(d_->m);
        d_->stopping = true;
    }
    d_->wake();
    d_->thread.join();
}

}  // namespace kvn::host
