#pragma once
// The web site under test: a temp home and bundle (the shipped web folder
// copied in, so tests can add files beside it), real user-stations and
// recordings managers, and the real server on 127.0.0.1 with a free port.
// Clients (the curl command, raw sockets, chromium) run on other threads or
// processes while the test thread runs the main loop.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/MainLoop.h"
#include "support/TempDir.h"
#include "core/Station.h"
#include "core/UserStationsManager.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "web/MongooseDaemon.h"

namespace kvn::test {

struct CommandResult {
    int exitCode = -1;
    std::string out;
};
// Runs a program (looked up in PATH) with its stdout collected; stderr passes through.
CommandResult runCommand(const std::vector<std::string>& argv);

// Runs f on a client thread while the calling thread runs the main loop
// (which the server's page work needs); returns f's result.
template <class F>
auto whileMainRuns(F f, double timeoutSeconds = 60) -> decltype(f()) {
    std::atomic<bool> done{false};
    decltype(f()) result{};
    std::thread t([&] {
        result = f();
        done = true;
        RunLoop::main().post([] {});
    });
    runMainUntil([&] { return done.load(); }, timeoutSeconds);
    t.join();
    return result;
}

struct HttpAnswer {
    bool ok = false;  // a complete status line arrived
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};
HttpAnswer parseAnswer(const std::string& raw);
// Sends the request bytes as they are and reads the answer until the server
// closes the connection (client thread). from: the loopback address
// (127.x.x.x, host order) the request comes from, as another computer would.
HttpAnswer rawHttp(int port, const std::string& request, uint32_t from = 0x7f000001);
// The same, the answer's bytes as they came.
std::string rawBytes(int port, const std::string& request, uint32_t from = 0x7f000001);

// The curl command: status, body and headers of one request (client thread).
struct CurlAnswer {
    int exitCode = -1;
    int status = 0;
    std::string body;
    std::string headers;
};
CurlAnswer curl(const std::vector<std::string>& args);

// A free loopback port held by a listening socket of the test's own for the
// object's lifetime, so that a server start on it must fail. port() is 0 when
// no socket could be set up.
class OccupiedPort {
public:
    OccupiedPort();
    ~OccupiedPort();
    OccupiedPort(const OccupiedPort&) = delete;
    OccupiedPort& operator=(const OccupiedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A short real MP3 made once per test process with the ffmpeg command.
const std::string& sampleMp3();

class WebFixture {
public:
    WebFixture();
    ~WebFixture();

    std::string documents() const;
    std::string webFolder() const;
    // Puts a copy of the sample MP3 into Documents (before startServer, so
    // the recordings manager lists it at start).
    std::string addRecordingFile(const std::string& fileName);
    // Creates the managers and starts the server on a free loopback port.
    void startServer();
    std::string url(const std::string& path) const;
    int port() const;
    // The user-stations file as read back from disk (Null when unreadable).
    Value userStationsFile() const;

    TempDir dir{TempDir::HomeAndBundle};
    std::unique_ptr<Recorder> recorder;
    std::shared_ptr<UserStationsManager> usm;
    std::shared_ptr<RecordingsManager> rm;
    std::shared_ptr<Station> catalogueStation;  // a station that is not the user's
    std::shared_ptr<MongooseDaemon> daemon;

private:
    double nextID_ = 1700000000;
};

}  // namespace kvn::test
