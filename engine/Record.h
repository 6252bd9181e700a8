#pragma once
// One saved recording in the recordings folder. A plain record: the fields
// are set once by initWithFilePath and never change afterwards, so a Record
// may be read from any thread.
#include <memory>
#include <optional>
#include <string>

namespace kvn {

class Record {
public:
    std::string filePath;   // full path of the file
    std::string name;       // file name up to its last "." (shown by the panel)
    std::string webName;    // the part of name after its first " - ", else name
    std::string webPath;    // "Documents/<file name>": the web page's download link
    std::string duration;   // playing time "mm:ss", minutes not wrapped into hours

    // Builds a Record for the file at path. With a duration text it is taken
    // as it is; without, the file's playing time is measured (opening the
    // file, not reading it whole) and a file that cannot be measured, or
    // lasts 0 s or less, gives null.
    static std::shared_ptr<Record> initWithFilePath(const std::string& path,
                                                    const std::optional<std::string>& duration);
};

}  // namespace kvn
