#pragma once
// Work the launch would otherwise do on the main thread before the first
// frame, started at the top of main so that it runs while SDL opens the
// window and its renderer (the longest wait of the start): fontconfig's
// set-up (its configuration and font caches, which Pango would load on
// first use) and the decoding of the splash picture and of the shipped
// skins' images (which the core reads when it is created), and the text
// layer's first use (its font map and the splash panel's bold face). It does not
// reorder the launch: the core, the splash and the managers are still made
// by the launch itself, in their order; they only find the work done.
// Made and destroyed on the main thread; the destructor stops the work and
// joins its threads.
#include <atomic>
#include <thread>

namespace kvn {

class StartupWarmup {
public:
    StartupWarmup();
    ~StartupWarmup();
    StartupWarmup(const StartupWarmup&) = delete;
    StartupWarmup& operator=(const StartupWarmup&) = delete;

    // Waits for the text layer's warm-up: the text layer is used by one
    // thread at a time, so main calls this before the launch draws text.
    void textReady();
    // The launch has taken its pictures: what it did not ask for (the skins
    // not in use) is not kept for the rest of the run.
    void launchDone();

private:
    std::atomic<bool> stop_{false};
    std::thread fonts_;   // fontconfig, then the text layer's first use
    std::thread images_;
};

}  // namespace kvn
