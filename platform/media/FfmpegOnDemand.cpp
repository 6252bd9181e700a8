// FFmpeg loaded on first use (platform/foundation/OnDemand.h).
#ifdef KVN_FFMPEG_ON_DEMAND
#include "platform/foundation/OnDemand.h"

namespace {
const char* const kNames[] = {
#define KVN_ON_DEMAND_FUNCTION(name) #name,
#include "platform/media/FfmpegFunctions.inc"
#undef KVN_ON_DEMAND_FUNCTION
};
std::once_flag gLoaded;
}  // namespace

extern "C" void* kvn_ffmpeg_slots[];

// Called by the generated entry, with the slot's index, on the first call.
extern "C" void* kvn_ffmpeg_resolve(unsigned index) {
    return kvn::ondemand::resolve(gLoaded, kvn_ffmpeg_slots, kNames, sizeof kNames / sizeof kNames[0],
                                  KVN_FFMPEG_SONAMES, index);
}
#endif
