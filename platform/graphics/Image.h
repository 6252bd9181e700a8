#pragma once
// A decoded bitmap (png, gif, jpg) held as a Cairo ARGB32 surface. Shared by
// reference: object identity (the shared_ptr) is what model objects compare.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace kvn {

class Image;
using ImageRef = std::shared_ptr<Image>;

class Image {
public:
    // None when the bytes are not an image SDL2_image can decode.
    static ImageRef fromData(const std::vector<uint8_t>& bytes);
    static ImageRef fromData(const std::string& bytes);
    static ImageRef fromFile(const std::string& path);

    // Decodes these files ahead, on the calling thread, so that a later
    // fromFile of one of them (on any thread) takes the decoded picture
    // instead of decoding it then: the start-up decodes the skins on a
    // thread of its own while the window opens. A file that has changed
    // since (size or modification time) is decoded anew; a file fromFile
    // asks for before its turn is decoded by fromFile itself and skipped
    // here. Each picture is handed out once. Returns early when stop is set.
    static void prefetch(const std::vector<std::string>& paths, const std::atomic<bool>& stop);
    // Forgets the pictures decoded ahead that nobody asked for.
    static void dropPrefetched();
    // A new transparent image.
    static ImageRef create(int width, int height);
    // Takes a reference to an existing ARGB32 surface.
    static ImageRef wrap(cairo_surface_t* surface);

    ~Image();
    int width() const;
    int height() const;
    cairo_surface_t* surface() const { return surface_; }
    // PNG bytes (UIImagePNGRepresentation); empty on failure.
    std::vector<uint8_t> pngData() const;
    bool writePng(const std::string& path) const;

private:
    explicit Image(cairo_surface_t* s) : surface_(s) {}
    cairo_surface_t* surface_;
};

}  // namespace kvn
