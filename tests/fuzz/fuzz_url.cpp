// libFuzzer harness: addresses. The checks are shared with the corpus
// replay tests (targets/Url.h).
#include "tests/fuzz/targets/Url.h"

KVN_FUZZ_ENTRY(kvn::fuzz::url)
