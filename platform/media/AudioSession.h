#pragma once
// The process's audio session: the place where interruptions of our audio
// (another program taking the device, a call, a headset pulled) are reported.
// On the desktop activation and the category are bookkeeping only; the
// interruption events come from whoever knows of them (tests inject them with
// beginInterruption / endInterruption).
//
// One listener at a time: the engine that initialises the session last is
// the one told about interruptions, so an interruption reaches the engine
// that is playing now. An engine removes itself when it goes away; after
// removeListener(client) returns, that client's listener is never called.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/AudioTypes.h"

namespace kvn {

constexpr uint32_t kAudioSessionBeginInterruption = 1;
constexpr uint32_t kAudioSessionEndInterruption = 0;
constexpr uint32_t kAudioSessionProperty_AudioCategory = fourCC("acat");
constexpr uint32_t kAudioSessionCategory_MediaPlayback = fourCC("medi");

class AudioSession {
public:
    // Called on the main loop with kAudioSessionBeginInterruption or
    // kAudioSessionEndInterruption.
    using InterruptionListener = std::function<void(uint32_t interruptionState)>;

    static AudioSession& shared();

    // Makes `listener` the one that hears interruptions; `client` is an
    // identity token (the engine) for removeListener. Any thread.
    OSStatus initialize(const void* client, InterruptionListener listener);
    // Removes the listener if it still belongs to `client`. Any thread; when
    // called off the main loop, a call already running there may finish.
    void removeListener(const void* client);
    OSStatus setCategory(uint32_t category);
    OSStatus setActive(bool active);

    bool isActive() const;
    uint32_t category() const;
    const void* currentClient() const;

    // Delivers an interruption to the current listener on the main loop
    // (posted; inline when called on the main loop). Any thread.
    void beginInterruption();
    void endInterruption();

    AudioSession();
    ~AudioSession();
private:
    void deliver(uint32_t state);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn
