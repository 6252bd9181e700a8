/*
 * Runs the real web server against a temporary home and bundle, and gives tests the clients to
 * talk to it. The fixture's constructor lays out the files, startServer builds the managers and
 * then the server on top of them, and the destructor takes them down in the opposite direction.
 * Requests go out through raw sockets, whose bytes parseAnswer splits up, or through the curl
 * program, which runCommand starts. Recordings are copies of one generated MP3 shared by the whole
 * process.
 */
#include "WebFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/PlayerProtocol.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"

extern char** environ;

namespace kvn::test {

namespace fs = std::filesystem;

// Output goes to a temporary file rather than a pipe, so a program that prints a lot cannot block
// on a full pipe while this function waits for it. exitCode stays -1 when the program could not be
// started. argv needs at least the program's name.
CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult r;
    char tmpl[] = "/tmp/kvn-web-out-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    // A program that reads its input gets end of file at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // A program ended by a signal is reported as a shell would: signal 9 gives 137.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fd);
    r.out = files::readFile(tmpl).value_or("");
    unlink(tmpl);
    return r;
}

// Without a full header block or the leading HTTP/ the answer comes back with ok false. For
// "HTTP/1.1 200 OK" the number is read after the first space and stops at the next one, giving
// 200.
HttpAnswer parseAnswer(const std::string& raw) {
    HttpAnswer a;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return a;
    size_t sp = raw.find(' ');
    a.status = std::atoi(raw.c_str() + sp + 1);
    size_t pos = raw.find("\r\n") + 2;
    // The last header's line end is the start of the blank line, so pos then becomes end + 2 and
    // the loop stops. With no headers it starts there and the loop is skipped.
    while (pos < end) {
        size_t eol = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, eol - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = char(std::tolower((unsigned char)c));
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            // A header sent twice keeps its last value.
            a.headers[name] = line.substr(v);
        }
        pos = eol + 2;
    }
    // The body is kept as received: chunked coding is not undone and Content-Length is not
    // compared.
    a.body = raw.substr(end + 4);
    a.ok = a.status > 0;
    return a;
}

// The address is bound with port 0, so the kernel picks a free port and getsockname reads it back.
// If a step fails, port_ stays 0.
OccupiedPort::OccupiedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
}

OccupiedPort::~OccupiedPort() {
    if (fd_ >= 0) close(fd_);
}

std::string rawBytes(int port, const std::string& request, uint32_t from) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    // Binding before connecting sets the address the server sees as the client's. The source port
    // is left 0 for the kernel to choose.
    if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        close(s);
        return {};
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 20 seconds apply to each recv, not to the whole answer. On a time-out the bytes received
    // so far are returned, just as after a normal close.
    timeval tv{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return {};
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // If the server closes early, MSG_NOSIGNAL turns the SIGPIPE that would end the test
        // process into an error. Reading still follows, as an answer may have been sent before the
        // close.
        ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, size_t(n));
    }
    close(s);
    return raw;
}

HttpAnswer rawHttp(int port, const std::string& request, uint32_t from) {
    return parseAnswer(rawBytes(port, request, from));
}

CurlAnswer curl(const std::vector<std::string>& args) {
    CurlAnswer a;
    char dir[] = "/tmp/kvn-web-curl-XXXXXX";
    if (!mkdtemp(dir)) return a;
    std::string body = std::string(dir) + "/body", head = std::string(dir) + "/head";
    // Body and headers go to files, which leaves just the status code on stdout for atoi.
    // --path-as-is stops curl from resolving ../ in the path before sending it.
    std::vector<std::string> argv = {"curl", "-s", "--path-as-is", "--max-time", "30", "-o", body, "-D", head,
                                     "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = runCommand(argv);
    a.exitCode = r.exitCode;
    a.status = std::atoi(r.out.c_str());
    a.body = files::readFile(body).value_or("");
    a.headers = files::readFile(head).value_or("");
    removeTree(dir);
    return a;
}

const std::string& sampleMp3() {
    static std::once_flag once;
    static std::string path;
    // A failure is remembered too: if ffmpeg cannot make the file, path stays empty for the rest
    // of the process.
    std::call_once(once, [] {
        char dir[] = "/tmp/kvn-web-mp3-XXXXXX";
        if (!mkdtemp(dir)) return;
        std::string p = std::string(dir) + "/sample.mp3";
        CommandResult r = runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=2", "-ac", "1", "-b:a", "32k", "-y", p});
        if (r.exitCode == 0) path = p;
        // Left in /tmp for the life of the process; removed at exit.
        static std::string keep = dir;
        // atexit takes a plain function, so the lambda cannot capture and reaches the directory
        // through the static. Registered after keep is built, it runs before keep is destroyed.
        std::atexit([] { removeTree(keep); });
    });
    return path;
}

namespace {
class SilentSource : public RecordingSource {
public:
    uint32_t fileTypeHint() override { return FileTypeHintNone; }
    AudioStreamBasicDescription audioFormat() override { return {}; }
    std::optional<std::string> stationName() override { return std::nullopt; }
};
}  // namespace

WebFixture::WebFixture() {
    fs::create_directories(dir.home() + "/Documents");
    fs::copy(realBundleDir() + "/web", dir.bundle() + "/web", fs::copy_options::recursive);
    fs::copy(realBundleDir() + "/strings", dir.bundle() + "/strings", fs::copy_options::recursive);
    Dict info{{"CFBundleName", Value("Kalvetrin")}, {"CFBundleVersion", Value("1.0")}};
    plist::writeFile(dir.bundle() + "/Info.plist", Value(info));
    strings::reload();
    strings::setLanguage("ru");
}

// The server stops first, while the managers its pages use still exist. The recorder goes last
// because rm was built on it.
WebFixture::~WebFixture() {
    if (daemon) daemon->stopMongooseDaemon();
    // Let notifications and tasks posted by the managers settle before they go.
    RunLoop::main().runPending();
    daemon.reset();
    rm.reset();
    usm.reset();
    recorder.reset();
    strings::setLanguage("en");
}

std::string WebFixture::documents() const { return dir.home() + "/Documents"; }
std::string WebFixture::webFolder() const { return dir.bundle() + "/web"; }

// Throws when the sample could not be made, because its path is then empty.
std::string WebFixture::addRecordingFile(const std::string& fileName) {
    std::string path = documents() + "/" + fileName;
    fs::copy_file(sampleMp3(), path, fs::copy_options::overwrite_existing);
    return path;
}

// A failed ASSERT leaves this function but not the test that called it, which goes on with port()
// possibly 0.
void WebFixture::startServer() {
    RunLoop::main().adoptCurrentThread();
    // New stations get predictable IDs, 1700000007 and then 1700000014, far from the catalogue
    // station's 42.
    usm = std::make_shared<UserStationsManager>(documents() + "/userstations.plist",
                                                UserStationsManager::CustomCategoryProvider{},
                                                [this] { return nextID_ += 7; });
    recorder = std::make_unique<Recorder>();
    rm = std::make_shared<RecordingsManager>(documents(), std::make_shared<SilentSource>(), *recorder);
    catalogueStation = std::make_shared<Station>();
    catalogueStation->setObjID(42);
    catalogueStation->setName("Catalogue");
    catalogueStation->setCustom(false);
    // The weak pointer keeps the lookup from owning the user-stations manager. The catalogue
    // station is tried first, then the user's own, and an unknown ID gives an empty pointer.
    auto lookup = [u = std::weak_ptr<UserStationsManager>(usm), cat = catalogueStation](double id) {
        if (id == cat->objID()) return cat;
        if (auto m = u.lock())
            for (const auto& s : m->stationsArray())
                if (s->objID() == id) return s;
        return std::shared_ptr<Station>();
    };
    daemon = std::make_shared<MongooseDaemon>("Kalvetrin", webFolder(), web::makeManagerPageData(usm, rm, lookup));
    ASSERT_TRUE(daemon->startHTTP("127.0.0.1:0"));
    ASSERT_GT(daemon->port(), 0);
}

int WebFixture::port() const { return daemon ? daemon->port() : 0; }

std::string WebFixture::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

Value WebFixture::userStationsFile() const {
    return plist::readFile(documents() + "/userstations.plist").value_or(Value());
}

}  // namespace kvn::test
