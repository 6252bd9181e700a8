/*
 * Delivers named notifications to registered handlers on the thread that posts them, and adds a
 * token that moves delivery to the main loop. The center keeps its registrations in one list under
 * a mutex; post copies the matching ones and runs them unlocked, checking a shared flag before
 * each call so that removal takes effect even in the middle of a post. A token registers its
 * heap-allocated state as the observer, and that state carries its own flag for deliveries still
 * waiting in the main loop's queue.
 */
#include "platform/foundation/Notifications.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace kvn {

namespace {
// The handler and the flag are shared pointers because post keeps copies of them after it lets go
// of the lock, when the registration itself may already be gone.
struct Registration {
    const void* observer;
    std::string name;
    const void* object;   // nullptr: any object
    std::shared_ptr<NotificationCenter::Handler> handler;
    std::shared_ptr<bool> alive;   // false once removed; guarded by the center's mutex
};
}  // namespace

struct NotificationCenter::Impl {
    std::mutex m;   // guards regs and every Registration::alive flag
    std::vector<Registration> regs;
};

NotificationCenter::NotificationCenter() : d_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: objects removing themselves during exit still find it.
    static NotificationCenter* c = new NotificationCenter;
    return *c;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const void* object,
                                     Handler handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> lock(d_->m);
    d_->regs.push_back({observer, name, object, std::make_shared<Handler>(std::move(handler)),
                        std::make_shared<bool>(true)});
}

void NotificationCenter::removeObserver(const void* observer) {
    // Declared before the lock, so it is destroyed after the lock is released. Destroying a
    // handler can run destructors of what it captured, and one that called back into the center
    // would otherwise block on this mutex.
    std::vector<Registration> dropped;   // handlers destroyed outside the lock
    std::lock_guard<std::mutex> lock(d_->m);
    // The stable partition keeps the remaining observers in the order of registration, which is
    // the order in which post calls them.
    auto it = std::stable_partition(d_->regs.begin(), d_->regs.end(),
                                    [&](const Registration& r) { return r.observer != observer; });
    for (auto k = it; k != d_->regs.end(); ++k) {
        *k->alive = false;
        dropped.push_back(std::move(*k));
    }
    d_->regs.erase(it, d_->regs.end());
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    std::vector<Registration> dropped;
    std::lock_guard<std::mutex> lock(d_->m);
    // Both the observer and the name must match; the observer's registrations for other names
    // stay.
    auto it = std::stable_partition(d_->regs.begin(), d_->regs.end(), [&](const Registration& r) {
        return !(r.observer == observer && r.name == name);
    });
    for (auto k = it; k != d_->regs.end(); ++k) {
        *k->alive = false;
        dropped.push_back(std::move(*k));
    }
    d_->regs.erase(it, d_->regs.end());
}

void NotificationCenter::post(const std::string& name, const void* object) {
    // The matching registrations are copied, then called without the lock so
    // handlers may add or remove observers (and post) themselves.
    std::vector<std::pair<std::shared_ptr<Handler>, std::shared_ptr<bool>>> targets;
    {
        std::lock_guard<std::mutex> lock(d_->m);
        for (const auto& r : d_->regs)
            if (r.name == name && (r.object == nullptr || r.object == object))
                targets.emplace_back(r.handler, r.alive);
    }
    Notification n{name, object};
    for (auto& [handler, alive] : targets) {
        {
            // An observer removed by an earlier handler of this post is skipped.
            std::lock_guard<std::mutex> lock(d_->m);
            // The lock covers only this check and is released before the handler runs, so a
            // removal on another thread can still come between the two.
            if (!*alive) continue;
        }
        (*handler)(n);
    }
}

struct ObserverToken::State {
    std::function<void()> handler;    // main loop only
    std::atomic<bool> alive{true};    // false once the token is reset
};

ObserverToken::ObserverToken(const std::string& name, const void* object, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    // The center's handler holds the state weakly, so a registration or a queued task does not
    // keep a token's handler and its captures alive.
    std::weak_ptr<State> weak = state_;
    NotificationCenter::defaultCenter().addObserver(state_.get(), name, object, [weak](const Notification&) {
        auto deliver = [weak] {
            // Checked when the task runs, not when it is queued, so a token reset in between is
            // not called. The strong reference held here also keeps the state alive if the handler
            // resets its own token.
            auto st = weak.lock();
            if (st && st->alive && st->handler) st->handler();
        };
        if (isMainThread())
            deliver();
        else
            postToMain(deliver);
    });
}

ObserverToken::~ObserverToken() { reset(); }

// The registration is tied to the address of the state, which a move leaves unchanged, so nothing
// is registered again; the source becomes inactive and its destructor does nothing.
ObserverToken::ObserverToken(ObserverToken&& o) noexcept : state_(std::move(o.state_)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& o) noexcept {
    if (this != &o) {
        // The old registration must be removed first, as its identity is lost once state_ is
        // overwritten.
        reset();
        state_ = std::move(o.state_);
    }
    return *this;
}

void ObserverToken::reset() {
    if (!state_) return;
    // Cleared first, so that a delivery already queued finds the token dead; the state's address
    // must remain valid until removeObserver has used it as the key.
    state_->alive = false;
    NotificationCenter::defaultCenter().removeObserver(state_.get());
    state_.reset();
}

}  // namespace kvn
