// The stream parser on FFmpeg's frame parsers. FFmpeg's parsers glue any
// leading junk (an ID3v2 tag, a half frame from joining a live stream) to the
// first frame they emit, so we find the first valid frame header ourselves,
// confirm it by the header that follows it, and only then hand bytes to the
// FFmpeg parser. Each parseBytes call delivers the packets it completed as
// one batch with descriptions relative to the batch's bytes.
#include "platform/media/AudioFileStream.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kvn {

namespace {

constexpr size_t kMaxSyncSearch = 64 * 1024;   // bytes past the ID3 tag we search for a sync

// Both header readers fill this only after their checks have passed, so a false return leaves the
// caller's copy as it was. The length counts the header too, so a frame's offset plus its length
// is where the next header must begin.
struct FrameInfo {
    uint32_t formatID = 0;
    double sampleRate = 0;
    uint32_t channels = 0;
    uint32_t framesPerPacket = 0;
    uint32_t flags = 0;
    uint32_t length = 0;   // bytes of the whole frame
};

// MPEG audio frame header (layers I-III, MPEG 1/2/2.5).
bool mpegHeader(const uint8_t* p, FrameInfo& fi) {
    uint32_t h = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // Only the top 11 bits are required as sync: the twelfth belongs to the version field and is 0
    // for MPEG 2.5.
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    int ver = (h >> 19) & 3;        // 0: 2.5, 1: reserved, 2: 2, 3: 1
    int layer = (h >> 17) & 3;      // 1: III, 2: II, 3: I
    int brIdx = (h >> 12) & 15;
    int srIdx = (h >> 10) & 3;
    int pad = (h >> 9) & 1;
    int mode = (h >> 6) & 3;
    // Reserved versions, layers and rates are refused, and so is bit rate index 0 (free format),
    // since no frame length can be worked out from it.
    if (ver == 1 || layer == 0 || brIdx == 0 || brIdx == 15 || srIdx == 3) return false;
    static const int rates[3] = {44100, 48000, 32000};
    int sr = rates[srIdx];
    // The table holds the MPEG-1 rates. MPEG-2 halves them and 2.5 quarters them, so index 0 gives
    // 44100, 22050 or 11025.
    if (ver == 2) sr /= 2;
    if (ver == 0) sr /= 4;
    static const int br[2][3][15] = {
        {   // MPEG-1: layer I, II, III
            {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        },
        {   // MPEG-2/2.5
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        }};
    bool v1 = ver == 3;
    int li = 3 - layer;   // 0: I, 1: II, 2: III
    int kbps = br[v1 ? 0 : 1][li][brIdx];
    uint32_t len;
    uint32_t fpp;
    if (li == 0) {
        len = (12 * kbps * 1000 / sr + pad) * 4;
        fpp = 384;
    } else if (li == 1) {
        len = 144 * kbps * 1000 / sr + pad;
        fpp = 1152;
    } else {
        // The factor is the samples per frame divided by 8: 1152 gives 144, 576 gives 72. The
        // header FF FB 90 00 is MPEG-1 layer III with bit rate index 9 (128 kbit/s) at 44100 Hz,
        // so 144 * 128000 / 44100 is cut to 417 bytes, or 418 with the padding bit set.
        len = (v1 ? 144 : 72) * kbps * 1000 / sr + pad;
        fpp = v1 ? 1152 : 576;
    }
    if (len < 4) return false;
    fi.formatID = li == 0 ? kAudioFormatMPEGLayer1 : li == 1 ? kAudioFormatMPEGLayer2 : kAudioFormatMPEGLayer3;
    fi.sampleRate = sr;
    fi.channels = mode == 3 ? 1 : 2;
    fi.framesPerPacket = fpp;
    fi.flags = 0;
    fi.length = len;
    return true;
}

// ADTS header (7 or 9 bytes).
bool adtsHeader(const uint8_t* p, FrameInfo& fi) {
    // The mask leaves out the MPEG version bit and the CRC bit, so either value of both passes.
    // The layer bits must be 0 here, while mpegHeader refuses layer 0, so no position can pass as
    // both kinds.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;   // sync + layer 0
    int profile = (p[2] >> 6) & 3;
    int srIdx = (p[2] >> 2) & 15;
    int chCfg = ((p[2] & 1) << 2) | ((p[3] >> 6) & 3);
    // The 13-bit length is spread over three bytes. For FF F1 50 80 2E 7F it is (0x2E << 3) +
    // (0x7F >> 5) = 368 + 3 = 371 bytes; the same header gives rate index 4 (44100 Hz), two
    // channels and flags 2.
    uint32_t len = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000, 7350};
    // The length includes the header of at least 7 bytes, so a smaller value cannot be a real
    // frame.
    if (srIdx >= 13 || len < 7) return false;
    fi.formatID = kAudioFormatMPEG4AAC;
    fi.sampleRate = rates[srIdx];
    // Configuration 0 means the header does not state the channels, and stereo is assumed.
    // Configuration 7 stands for eight channels; 1 to 6 are the count itself.
    fi.channels = chCfg == 0 ? 2 : (chCfg == 7 ? 8 : uint32_t(chCfg));
    fi.framesPerPacket = 1024;
    fi.flags = uint32_t(profile + 1);
    fi.length = len;
    return true;
}

}  // namespace

struct AudioFileStream::Impl {
    PropertyListener listener;
    PacketsProc packets;
    uint32_t hint = 0;
    bool adts = false;          // kind in use once known
    bool kindKnown = false;

    // Both are made by openParser once sync is found. The codec context is never opened for
    // decoding; it only gives the parser the codec id and a place for what it learns.
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* avctx = nullptr;

    // Before sync: bytes held while looking for the first frame.
    bool synced = false;
    std::vector<uint8_t> pre;
    int64_t consumedBefore = 0;   // stream bytes dropped before `pre`
    int64_t id3Skip = -1;         // bytes of the ID3 tag still to drop (-1: not checked)

    // Set by firstFrame at the first packet whose header can be read, and not reset afterwards,
    // not even by a discontinuity or close. Until then the data format and data offset are
    // reported as unknown.
    bool ready = false;
    AudioStreamBasicDescription format;
    int64_t dataOffset = 0;
    std::vector<uint8_t> cookie;

    // Packets completed during one parseBytes call, back to back, with one description each. emit
    // adds to both vectors and deliver empties both, so offsets start at 0 again for every batch.
    std::vector<uint8_t> batch;
    std::vector<AudioStreamPacketDescription> descs;

    ~Impl() {
        if (parser) av_parser_close(parser);
        if (avctx) avcodec_free_context(&avctx);
    }

    bool header(const uint8_t* p, FrameInfo& fi, bool isAdts) { return isAdts ? adtsHeader(p, fi) : mpegHeader(p, fi); }

    // Looks for a frame header confirmed by the next one. Returns the offset,
    // -1 when more bytes are needed, -2 when the search limit was passed.
    long findSync(bool& isAdts) {
        const uint8_t* b = pre.data();
        size_t n = pre.size();
        // Nine bytes must remain at a candidate, which covers the longest ADTS header and
        // everything the two readers look at.
        for (size_t i = 0; i + 9 <= n; ++i) {
            if (b[i] != 0xFF) continue;
            for (int k = 0; k < 2; ++k) {
                bool a = k == 1;
                if (kindKnown && a != adts) continue;
                FrameInfo fi;
                if (!header(b + i, fi, a)) continue;
                size_t next = i + fi.length;
                // The next header must be in the buffer as well: a 417-byte frame at offset 100
                // needs 517 + 9 = 526 bytes. Waiting here keeps the earliest candidate in the
                // running instead of letting a later one win; at the limit, the search moves on
                // past it.
                if (next + 9 > n) {
                    // Can't confirm yet: wait for more unless the buffer is already huge.
                    if (n < kMaxSyncSearch) return -1;
                    continue;
                }
                FrameInfo f2;
                // Sync bytes turn up by chance in junk and inside frames. A second header of the
                // same kind, rate and channel count exactly one frame length on makes a false
                // match unlikely.
                if (header(b + next, f2, a) && f2.sampleRate == fi.sampleRate && f2.channels == fi.channels) {
                    isAdts = a;
                    return long(i);
                }
            }
        }
        // The limit is tested after the scan, so a large first call can still find a frame beyond
        // it.
        if (n >= kMaxSyncSearch) return -2;
        return -1;
    }

    OSStatus openParser() {
        enum AVCodecID id = adts ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
        parser = av_parser_init(id);
        avctx = avcodec_alloc_context3(nullptr);
        if (!parser || !avctx) return kAudioFileStreamError_UnsupportedFileType;
        avctx->codec_id = id;
        avctx->codec_type = AVMEDIA_TYPE_AUDIO;
        return noErr;
    }

    void tell(uint32_t prop) {
        uint32_t flags = 0;
        if (listener) listener(*owner, prop, flags);
    }

    AudioFileStream* owner = nullptr;

    // Reads the stream's format from the first emitted packet and announces it. ready is set
    // before the listener is told, so that a getProperty call from inside the listener already
    // succeeds. If the header cannot be read nothing is told, and the next packet is tried.
    void firstFrame(const uint8_t* p) {
        FrameInfo fi;
        if (!header(p, fi, adts)) return;
        format = AudioStreamBasicDescription{};
        format.mSampleRate = fi.sampleRate;
        format.mFormatID = fi.formatID;
        format.mFormatFlags = fi.flags;
        format.mFramesPerPacket = fi.framesPerPacket;
        format.mChannelsPerFrame = fi.channels;
        ready = true;
        tell(kAudioFileStreamProperty_FileFormat);
        tell(kAudioFileStreamProperty_DataFormat);
        tell(kAudioFileStreamProperty_DataOffset);
        tell(kAudioFileStreamProperty_ReadyToProducePackets);
    }

    // The parser's output is valid only until its next call, so the bytes are copied. Frames of
    // 417 and 418 bytes become descriptions at offsets 0 and 417.
    void emit(const uint8_t* data, int size) {
        if (!ready) firstFrame(data);
        AudioStreamPacketDescription d;
        d.mStartOffset = int64_t(batch.size());
        d.mDataByteSize = uint32_t(size);
        d.mVariableFramesInPacket = 0;
        batch.insert(batch.end(), data, data + size);
        descs.push_back(d);
    }

    // One call of the parser may take bytes without completing a frame, or return a frame without
    // taking bytes, so the loop ends early only when it did neither; otherwise it could spin
    // forever.
    OSStatus feedParser(const uint8_t* data, size_t size, bool flush) {
        while (size > 0 || flush) {
            uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(parser, avctx, &out, &outSize, data, int(size), AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
            if (used < 0) return kAudioFileStreamError_InvalidFile;
            data += used;
            size -= size_t(used);
            if (outSize > 0) emit(out, outSize);
            if (flush && size == 0) {
                if (outSize == 0) break;
            } else if (used == 0 && outSize == 0) {
                break;
            }
        }
        return noErr;
    }

    // Makes at most one callback per parseBytes call, and none when no frame was completed. The
    // pointers are good only during the callback, as the vectors are cleared and reused after it.
    void deliver() {
        if (descs.empty()) return;
        if (packets) packets(batch.data(), uint32_t(batch.size()), uint32_t(descs.size()), descs.data());
        batch.clear();
        descs.clear();
    }
};

AudioFileStream::AudioFileStream() : d_(std::make_unique<Impl>()) { d_->owner = this; }
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
AudioFileStream::~AudioFileStream() = default;

// Reads no data and makes no parser yet. With hint 0 findSync tries both kinds, otherwise only the
// hinted one. An unsupported hint leaves out null.
OSStatus AudioFileStream::open(PropertyListener listener, PacketsProc packets, uint32_t fileTypeHint,
                               std::unique_ptr<AudioFileStream>& out) {
    out.reset();
    bool known = true, adts = false;
    if (fileTypeHint == kAudioFileMP3Type) adts = false;
    else if (fileTypeHint == kAudioFileAAC_ADTSType) adts = true;
    else if (fileTypeHint == 0) known = false;
    else return kAudioFileStreamError_UnsupportedFileType;
    std::unique_ptr<AudioFileStream> s(new AudioFileStream());
    s->d_->listener = std::move(listener);
    s->d_->packets = std::move(packets);
    s->d_->hint = fileTypeHint;
    s->d_->kindKnown = known;
    s->d_->adts = adts;
    out = std::move(s);
    return noErr;
}

OSStatus AudioFileStream::parseBytes(const void* data, uint32_t size, uint32_t flags) {
    Impl& d = *d_;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p && size) return kAudioFileStreamError_InvalidFile;
    // The format and the found kind are kept, so the properties are not announced again. Before
    // sync the flag has no effect: the bytes simply join those already held.
    if ((flags & kAudioFileStreamParseFlag_Discontinuity) && d.synced && d.parser) {
        // Bytes that do not continue the previous ones: drop the partial frame.
        av_parser_close(d.parser);
        d.parser = av_parser_init(d.adts ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3);
    }
    if (!d.synced) {
        d.pre.insert(d.pre.end(), p, p + size);
        // ID3v2 tag: "ID3", version, flags, 4 syncsafe size bytes (+10 with a footer).
        if (d.id3Skip < 0) {
            // The tag header is 10 bytes long, so nothing is decided before that many have
            // arrived, however small the calls are.
            if (d.pre.size() < 10) return noErr;
            if (d.pre[0] == 'I' && d.pre[1] == 'D' && d.pre[2] == '3' && !((d.pre[6] | d.pre[7] | d.pre[8] | d.pre[9]) & 0x80)) {
                // Each size byte carries seven bits: 00 00 07 68 is 7 * 128 + 104 = 1000, so 1010
                // bytes are skipped, or 1020 with a footer.
                int64_t sz = (int64_t(d.pre[6]) << 21) | (int64_t(d.pre[7]) << 14) | (int64_t(d.pre[8]) << 7) | d.pre[9];
                d.id3Skip = 10 + sz + ((d.pre[5] & 0x10) ? 10 : 0);
            } else {
                d.id3Skip = 0;
            }
        }
        if (d.id3Skip > 0) {
            // A tag may span many calls. With 1010 bytes to skip and 600 held, all 600 go and 410
            // remain for later calls, so a large tag is not collected in memory and does not count
            // towards the sync limit.
            size_t drop = size_t(std::min<int64_t>(d.id3Skip, int64_t(d.pre.size())));
            d.pre.erase(d.pre.begin(), d.pre.begin() + long(drop));
            d.consumedBefore += int64_t(drop);
            d.id3Skip -= int64_t(drop);
            if (d.id3Skip > 0) return noErr;
        }
        bool isAdts = d.adts;
        long at = d.findSync(isAdts);
        if (at == -2) return kAudioFileStreamError_InvalidFile;
        if (at < 0) return noErr;
        d.adts = isAdts;
        d.kindKnown = true;
        // Must be set before feedParser runs, since firstFrame announces the data offset from
        // there.
        d.dataOffset = d.consumedBefore + at;
        OSStatus st = d.openParser();
        if (st != noErr) return st;
        d.synced = true;
        std::vector<uint8_t> rest(d.pre.begin() + at, d.pre.end());
        d.pre.clear();
        d.pre.shrink_to_fit();
        st = d.feedParser(rest.data(), rest.size(), false);
        // Delivered even when the parser failed, so frames completed before the error still reach
        // the caller.
        d.deliver();
        return st;
    }
    OSStatus st = d.feedParser(p, size, false);
    d.deliver();
    return st;
}

OSStatus AudioFileStream::getPropertyInfo(uint32_t propertyID, uint32_t* outSize, bool* outWritable) {
    if (outWritable) *outWritable = false;
    uint32_t sz = 0;
    switch (propertyID) {
    case kAudioFileStreamProperty_DataFormat:
        if (!d_->ready) return kAudioFileStreamError_ValueUnknown;
        sz = sizeof(AudioStreamBasicDescription);
        break;
    case kAudioFileStreamProperty_DataOffset:
        if (!d_->ready) return kAudioFileStreamError_ValueUnknown;
        sz = sizeof(int64_t);
        break;
    case kAudioFileStreamProperty_FileFormat:
        sz = sizeof(uint32_t);
        break;
    case kAudioFileStreamProperty_ReadyToProducePackets:
        sz = sizeof(uint32_t);
        break;
    case kAudioFileStreamProperty_MagicCookieData:
    default:
        return kAudioFileStreamError_UnsupportedProperty;
    }
    if (outSize) *outSize = sz;
    return noErr;
}

OSStatus AudioFileStream::getProperty(uint32_t propertyID, uint32_t* ioSize, void* outData) {
    if (!ioSize || !outData) return kAudioFileStreamError_BadPropertySize;
    // ioSize holds the room on entry and the bytes written on return. When the room is too small,
    // neither it nor outData is touched.
    auto put = [&](const void* v, uint32_t sz) -> OSStatus {
        if (*ioSize < sz) return kAudioFileStreamError_BadPropertySize;
        std::memcpy(outData, v, sz);
        *ioSize = sz;
        return noErr;
    };
    switch (propertyID) {
    case kAudioFileStreamProperty_DataFormat:
        if (!d_->ready) return kAudioFileStreamError_ValueUnknown;
        return put(&d_->format, sizeof(d_->format));
    case kAudioFileStreamProperty_DataOffset:
        if (!d_->ready) return kAudioFileStreamError_ValueUnknown;
        return put(&d_->dataOffset, sizeof(int64_t));
    case kAudioFileStreamProperty_FileFormat: {
        uint32_t v = d_->kindKnown ? (d_->adts ? kAudioFileAAC_ADTSType : kAudioFileMP3Type) : d_->hint;
        return put(&v, sizeof(v));
    }
    case kAudioFileStreamProperty_ReadyToProducePackets: {
        uint32_t v = d_->ready ? 1 : 0;
        return put(&v, sizeof(v));
    }
    default:
        // ADTS frames carry their own configuration and MP3 needs none: no cookie.
        return kAudioFileStreamError_UnsupportedProperty;
    }
}

// Ends the callbacks and frees the parser early. The pointers become null, so a second close or
// the destructor finds nothing left to free.
OSStatus AudioFileStream::close() {
    if (d_->parser) {
        av_parser_close(d_->parser);
        d_->parser = nullptr;
    }
    if (d_->avctx) avcodec_free_context(&d_->avctx);
    d_->listener = nullptr;
    d_->packets = nullptr;
    return noErr;
}

}  // namespace kvn
