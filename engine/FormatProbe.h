#pragma once
// The file type of a stream, decided by a play request before it picks its
// engine: from the address's extension, else from an HTTP probe of the
// reply's content type (the "Content-Type" header, or the "content-type"
// line of an "ICY" reply's head, which arrives as body bytes).
//
// Only the types the stream engine's parser reads here (MP3 and ADTS AAC)
// come out. Every other type (WAVE, AIFF, AIFC, CAF, MPEG-4, whether known by
// extension or by content type) and every failure of the probe give
// FileTypeHintNone, so the decoding engine plays the stream from the start
// and a recording of it is encoded to MP3.
//
// Blocking, on the caller's thread (the play request's): one HTTP request at
// most, bounded in time and in the length of an ICY head; the bytes it reads
// count as traffic. Holds no lock and touches no state of the facade.
//
// When the probe's reply says the stream engine will play it, the probe's
// connection is not closed but parked for that engine, the bytes the probe
// read put back in front: the reply goes on where the probe stopped, so a
// server that is slow to start a listener (Icecast takes a few hundred
// milliseconds) is waited for once, not twice.
#include <cstdint>
#include <memory>
#include <string>

namespace kvn {

class ReadStream;

class FormatProbe {
public:
    // The type for `url`: the extension decides when the table knows it (no
    // request then), else the probe.
    static uint32_t determineFormat(const std::string& url);
    // The probe alone: a "GET" for `url`, the reply's content type.
    static uint32_t requestStreamType(const std::string& url);

    // The code of an address extension (exact, case-sensitive) from the
    // file-type table, or FileTypeHintNone.
    static uint32_t fileTypeForExtension(const std::string& extension);
    // The code of the text after "audio/" in a content type: "mpeg" and
    // "aacp" only, compared exactly; FileTypeHintNone otherwise.
    static uint32_t fileTypeIDForContentType(const std::string& type);
    // Whether the stream engine's parser reads this type here.
    static bool streamEngineReads(uint32_t fileType);

    // The connection parked by determineFormat for `url`, if it is for that
    // address and fresh; none otherwise. The stream engine's thread takes it
    // (once), and from then on drives it as its own; its bytes have not been
    // counted as traffic yet. Any thread.
    static std::unique_ptr<ReadStream> takeProbedStream(const std::string& url);
    // Closes a parked connection nobody took (a new play request, a stop). Any thread.
    static void dropProbedStream();
};

}  // namespace kvn
