// The audio session: bookkeeping for activation and category, and the one
// interruption listener (the engine that initialised the session last).
#include "platform/media/AudioSession.h"

#include <mutex>

#include "platform/foundation/RunLoop.h"

namespace kvn {

struct AudioSession::Impl {
    mutable std::mutex m;
    const void* client = nullptr;            // guarded by m
    std::shared_ptr<InterruptionListener> listener;   // guarded by m
    bool active = false;                     // guarded by m
    uint32_t category = 0;                   // guarded by m
};

AudioSession::AudioSession() : d_(std::make_unique<Impl>()) {}
AudioSession::~AudioSession() = default;

AudioSession& AudioSession::shared() {
    static AudioSession* s = new AudioSession();   // lives for the process
    return *s;
}

OSStatus AudioSession::initialize(const void* client, InterruptionListener listener) {
    std::lock_guard<std::mutex> lk(d_->m);
    d_->client = client;
    d_->listener = listener ? std::make_shared<InterruptionListener>(std::move(listener)) : nullptr;
    return noErr;
}

void AudioSession::removeListener(const void* client) {
    std::lock_guard<std::mutex> lk(d_->m);
    if (d_->client == client) {
        d_->client = nullptr;
        d_->listener.reset();
    }
}

OSStatus AudioSession::setCategory(uint32_t category) {
    std::lock_guard<std::mutex> lk(d_->m);
    d_->category = category;
    return noErr;
}

OSStatus AudioSession::setActive(bool active) {
    std::lock_guard<std::mutex> lk(d_->m);
    d_->active = active;
    return noErr;
}

bool AudioSession::isActive() const {
    std::lock_guard<std::mutex> lk(d_->m);
    return d_->active;
}
uint32_t AudioSession::category() const {
    std::lock_guard<std::mutex> lk(d_->m);
    return d_->category;
}
const void* AudioSession::currentClient() const {
    std::lock_guard<std::mutex> lk(d_->m);
    return d_->client;
}

void AudioSession::beginInterruption() { deliver(kAudioSessionBeginInterruption); }
void AudioSession::endInterruption() { deliver(kAudioSessionEndInterruption); }

void AudioSession::deliver(uint32_t state) {
    // Looked up at delivery time on the main loop, so a listener removed in
    // between (a released engine) is not called.
    Impl* d = d_.get();
    auto run = [d, state] {
        std::shared_ptr<InterruptionListener> l;
        {
            std::lock_guard<std::mutex> lk(d->m);
            l = d->listener;
        }
        if (l && *l) (*l)(state);
    };
    if (isMainThread()) run();
    else postToMain(run);
}

}  // namespace kvn
