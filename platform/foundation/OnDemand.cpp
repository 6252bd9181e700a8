/*
 * Opens a colon-separated list of libraries and looks up every name in them inside one call_once,
 * then hands back the requested slot.
 */
#include "platform/foundation/OnDemand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvn::ondemand {

void* resolve(std::once_flag& once, void** slots, const char* const* names, size_t count, const char* sonames,
              unsigned index) {
    std::call_once(once, [&] {
        std::vector<void*> handles;
        const std::string all = sonames;
        // For "a:b" start goes 0, 2, 4 and the loop ends past size 3; empty pieces are skipped.
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            const std::string name = all.substr(start, end - start);
            start = end + 1;
            if (name.empty()) continue;
            void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                std::fprintf(stderr, "kalvetrin: cannot load %s: %s\n", name.c_str(), dlerror());
                std::abort();
            }
            // No handle is closed here, so the libraries stay loaded and the addresses put in the
            // slots stay valid.
            handles.push_back(h);
        }
        for (size_t i = 0; i < count; ++i) {
            void* f = nullptr;
            // Libraries are searched in list order and the first that yields the name wins.
            for (void* h : handles)
                if ((f = dlsym(h, names[i]))) break;
            if (!f) {
                std::fprintf(stderr, "kalvetrin: %s has no function %s\n", sonames, names[i]);
                std::abort();
            }
            // Read by the generated jumps without a lock: one aligned word.
            __atomic_store_n(&slots[i], f, __ATOMIC_RELEASE);
        }
    });
    return __atomic_load_n(&slots[index], __ATOMIC_ACQUIRE);
}

}  // namespace kvn::ondemand
