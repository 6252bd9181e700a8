// libFuzzer harness: status pages and song text. The checks are shared with the corpus
// replay tests (targets/StatusPages.h).
#include "tests/fuzz/targets/StatusPages.h"

KVN_FUZZ_ENTRY(kvn::fuzz::statusPages)
