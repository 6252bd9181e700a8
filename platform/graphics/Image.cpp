#include "platform/graphics/Image.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <cairo.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/Files.h"

namespace kvn {

namespace {
// Bigger than any logo or skin picture; refuses decompression bombs.
constexpr int kMaxSide = 8192;

void initImageLib() {
    static std::once_flag once;
    std::call_once(once, [] { IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG); });
}

const char* formatOf(const std::vector<uint8_t>& b) {
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "PNG";
    if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0)) return "GIF";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPG";
    return nullptr;
}

// Dimensions from the file header, read before decoding so that a hostile
// download declaring a huge picture is refused before memory is taken.
// False when the format is not recognised (the decoder then decides).
bool peekSize(const std::vector<uint8_t>& b, long& w, long& h) {
    auto be16 = [&](size_t i) { return long(b[i]) << 8 | long(b[i + 1]); };
    auto be32 = [&](size_t i) { return long(b[i]) << 24 | long(b[i + 1]) << 16 | long(b[i + 2]) << 8 | long(b[i + 3]); };
    if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
        w = be32(16);
        h = be32(20);
        return true;
    }
    if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
        w = long(b[6]) | long(b[7]) << 8;
        h = long(b[8]) | long(b[9]) << 8;
        return true;
    }
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t i = 2;
        while (i + 9 < b.size()) {
            if (b[i] != 0xFF) return false;
            uint8_t m = b[i + 1];
            if (m == 0xFF) { ++i; continue; }
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                h = be16(i + 5);
                w = be16(i + 7);
                return true;
            }
            if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) { i += 2; continue; }
            i += 2 + size_t(be16(i + 2));
        }
    }
    return false;
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

ImageRef Image::fromData(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return nullptr;
    // Only the three formats pictures come in; SDL2_image's other decoders
    // (SVG, XCF, XPM, ...) are kept away from downloaded bytes.
    const char* type = formatOf(bytes);
    if (!type) return nullptr;
    long pw = 0, ph = 0;
    if (peekSize(bytes, pw, ph) && (pw <= 0 || ph <= 0 || pw > kMaxSide || ph > kMaxSide)) return nullptr;
    initImageLib();
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    if (!rw) return nullptr;
    SDL_Surface* loaded = IMG_LoadTyped_RW(rw, 1, type);
    if (!loaded) return nullptr;
    if (loaded->w <= 0 || loaded->h <= 0 || loaded->w > kMaxSide || loaded->h > kMaxSide) {
        SDL_FreeSurface(loaded);
        return nullptr;
    }
    // ABGR8888 on little endian = bytes R,G,B,A: one known layout to convert from.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!rgba) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rgba->w, rgba->h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        SDL_FreeSurface(rgba);
        return nullptr;
    }
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    int dstStride = cairo_image_surface_get_stride(s);
    SDL_LockSurface(rgba);
    for (int y = 0; y < rgba->h; ++y) {
        const uint8_t* sp = static_cast<const uint8_t*>(rgba->pixels) + size_t(y) * size_t(rgba->pitch);
        uint32_t* dp = reinterpret_cast<uint32_t*>(dst + size_t(y) * size_t(dstStride));
        for (int x = 0; x < rgba->w; ++x) {
            uint32_t r = sp[4 * x], g = sp[4 * x + 1], b = sp[4 * x + 2], a = sp[4 * x + 3];
            // Cairo wants premultiplied alpha in native-endian 0xAARRGGBB.
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
            dp[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    SDL_UnlockSurface(rgba);
    SDL_FreeSurface(rgba);
    cairo_surface_mark_dirty(s);
    return ImageRef(new Image(s));
}

ImageRef Image::fromData(const std::string& bytes) {
    return fromData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

namespace {

// The file's identity as far as a decoded copy is concerned.
struct FileStamp {
    long long size = -1, mtimeNs = -1;
    bool operator==(const FileStamp& o) const { return size == o.size && mtimeNs == o.mtimeNs; }
};

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{(long long)st.st_size, (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Pictures decoded ahead (Image::prefetch), by path. Guarded by mutex; the
// prefetching thread and fromFile's callers meet here.
struct Prefetched {
    enum State { Waiting, Decoding, Done } state = Waiting;
    ImageRef image;                  // Done: the picture, or none for bytes that are no image
    std::optional<FileStamp> stamp;  // Done: the file as it was read; none when it could not be read
};

struct PrefetchStore {
    std::mutex mutex;
    std::condition_variable decoded;
    std::unordered_map<std::string, Prefetched> entries;
};

PrefetchStore& prefetchStore() {
    static PrefetchStore* store = new PrefetchStore();   // lives for the process
    return *store;
}

ImageRef decodeFile(const std::string& path) {
    auto bytes = files::readFile(path);
    if (!bytes) return nullptr;
    return Image::fromData(*bytes);
}

}  // namespace

void Image::prefetch(const std::vector<std::string>& paths, const std::atomic<bool>& stop) {
    PrefetchStore& store = prefetchStore();
    {
        std::lock_guard lock(store.mutex);
        for (const auto& p : paths) store.entries.try_emplace(p);
    }
    for (const auto& p : paths) {
        if (stop) break;
        {
            std::lock_guard lock(store.mutex);
            auto it = store.entries.find(p);
            if (it == store.entries.end() || it->second.state != Prefetched::Waiting) continue;
            it->second.state = Prefetched::Decoding;
        }
        // A stamp taken before and after the read tells a file being written meanwhile.
        auto before = stampOf(p);
        ImageRef image = decodeFile(p);
        auto after = stampOf(p);
        std::lock_guard lock(store.mutex);
        auto it = store.entries.find(p);
        if (it == store.entries.end()) continue;
        it->second.state = Prefetched::Done;
        it->second.image = std::move(image);
        if (before && after && *before == *after) it->second.stamp = before;
        store.decoded.notify_all();
    }
    // What was not reached is left to fromFile.
    std::lock_guard lock(store.mutex);
    for (auto it = store.entries.begin(); it != store.entries.end();)
        it = it->second.state == Prefetched::Waiting ? store.entries.erase(it) : std::next(it);
}

void Image::dropPrefetched() {
    PrefetchStore& store = prefetchStore();
    std::lock_guard lock(store.mutex);
    for (auto it = store.entries.begin(); it != store.entries.end();)
        it = it->second.state == Prefetched::Done ? store.entries.erase(it) : std::next(it);
}

ImageRef Image::fromFile(const std::string& path) {
    PrefetchStore& store = prefetchStore();
    std::unique_lock lock(store.mutex);
    auto it = store.entries.find(path);
    if (it == store.entries.end()) {
        lock.unlock();
        return decodeFile(path);
    }
    if (it->second.state == Prefetched::Waiting) {
        // Not reached yet: decoded here, and the prefetching thread skips it.
        store.entries.erase(it);
        lock.unlock();
        return decodeFile(path);
    }
    store.decoded.wait(lock, [&] {
        auto e = store.entries.find(path);
        return e == store.entries.end() || e->second.state == Prefetched::Done;
    });
    it = store.entries.find(path);
    if (it == store.entries.end()) {
        lock.unlock();
        return decodeFile(path);
    }
    Prefetched taken = std::move(it->second);
    store.entries.erase(it);
    lock.unlock();
    if (taken.stamp && stampOf(path) == taken.stamp) return taken.image;
    return decodeFile(path);
}

ImageRef Image::create(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return ImageRef(new Image(s));   // new image surfaces start transparent
}

ImageRef Image::wrap(cairo_surface_t* surface) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    return ImageRef(new Image(cairo_surface_reference(surface)));
}

Image::~Image() { cairo_surface_destroy(surface_); }

int Image::width() const { return cairo_image_surface_get_width(surface_); }
int Image::height() const { return cairo_image_surface_get_height(surface_); }

std::vector<uint8_t> Image::pngData() const {
    std::vector<uint8_t> out;
    cairo_surface_flush(surface_);
    if (cairo_surface_write_to_png_stream(surface_, appendPng, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}

bool Image::writePng(const std::string& path) const {
    auto bytes = pngData();
    if (bytes.empty()) return false;
    return files::writeFileAtomically(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace kvn
