#pragma once
// A fresh folder under /tmp for one test, removed with everything in it when
// the test ends. It can also stand in for the application's home and/or
// bundle folder (paths::setHome / setBundle); the previous folders are put
// back (and the string tables dropped) when it goes away.
#include <string>

namespace kvn::test {

class TempDir {
public:
    enum Use { Plain = 0, Home = 1, Bundle = 2, HomeAndBundle = 3 };
    explicit TempDir(int use = Plain);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;
    // Writes a file below path() (creating folders); returns its full path.
    std::string write(const std::string& relative, const std::string& bytes) const;
    // The home folder set with Home: path()/home (holds Documents).
    std::string home() const { return file("home"); }
    // The bundle folder set with Bundle: path()/bundle, empty at first; put an
    // Info.plist, strings/ or Skins/ into it with write().
    std::string bundle() const { return file("bundle"); }

private:
    std::string path_;
    int use_;
    std::string prevHome_, prevBundle_;
};

// Removes a folder tree (no symlink is followed). True when it is gone.
bool removeTree(const std::string& path);

// The application's real resource folder in the source tree (Info.plist,
// Skins/, strings/, web/), for tests that need the shipped files.
std::string realBundleDir();

}  // namespace kvn::test
