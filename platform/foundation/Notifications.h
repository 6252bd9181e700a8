#pragma once
// The default notification center. Posting delivers synchronously on the
// posting thread, as on the phone; observers that touch screens move to the
// main loop themselves. Filtering is by name and by object identity (a
// nullptr object in addObserver means any object). Thread-safe; an observer
// removed during a post is not called after removeObserver returns... except
// for a call already running on another thread.
#include <functional>
#include <memory>
#include <string>

namespace kvn {

struct Notification {
    std::string name;
    const void* object = nullptr;   // identity of the sender / changed model object
};

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    using Handler = std::function<void(const Notification&)>;
    // observer: any identity token (usually `this`); used by removeObserver.
    void addObserver(const void* observer, const std::string& name, const void* object, Handler handler);
    // Removes every registration of the observer (all names).
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name);
    void post(const std::string& name, const void* object = nullptr);

    NotificationCenter();
    ~NotificationCenter();
private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// A screen's registration for one notification: the handler runs on the main
// loop (at once when the notification is posted there, otherwise as a posted
// task), and never after the token is destroyed or reset, even when a task
// for it is already queued. A screen keeps its tokens as members, so they go
// away with it and a handler may capture `this`. Create, reset and destroy
// tokens on the main loop.
class ObserverToken {
public:
    ObserverToken() = default;
    // object: only notifications about this object (nullptr: any).
    ObserverToken(const std::string& name, const void* object, std::function<void()> handler);
    ~ObserverToken();
    ObserverToken(ObserverToken&& o) noexcept;
    ObserverToken& operator=(ObserverToken&& o) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    void reset();
    bool isActive() const { return static_cast<bool>(state_); }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Shorthand: observe(name, object, handler) on the main loop.
inline ObserverToken observeOnMain(const std::string& name, const void* object, std::function<void()> handler) {
    return ObserverToken(name, object, std::move(handler));
}

}  // namespace kvn
