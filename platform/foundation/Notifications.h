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

}  // namespace kvn
