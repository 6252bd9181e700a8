// libFuzzer harness: the web site's form posts. The checks are shared with the corpus
// replay tests (targets/FormBody.h).
#include "tests/fuzz/targets/FormBody.h"

KVN_FUZZ_ENTRY(kvn::fuzz::formBody)
