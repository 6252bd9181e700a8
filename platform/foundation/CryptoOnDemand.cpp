// libcrypto loaded on first use (platform/foundation/OnDemand.h).
#ifdef KVN_CRYPTO_ON_DEMAND
#include "platform/foundation/OnDemand.h"

namespace {
const char* const kNames[] = {
#define KVN_ON_DEMAND_FUNCTION(name) #name,
#include "platform/foundation/CryptoFunctions.inc"
#undef KVN_ON_DEMAND_FUNCTION
};
std::once_flag gLoaded;
}  // namespace

extern "C" void* kvn_crypto_slots[];

// Called by the generated entry, with the slot's index, on the first call.
extern "C" void* kvn_crypto_resolve(unsigned index) {
    return kvn::ondemand::resolve(gLoaded, kvn_crypto_slots, kNames, sizeof kNames / sizeof kNames[0],
                                  KVN_CRYPTO_SONAMES, index);
}
#endif
