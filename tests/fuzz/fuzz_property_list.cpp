// libFuzzer harness: property lists. The checks are shared with the corpus
// replay tests (targets/PropertyList.h).
#include "tests/fuzz/targets/PropertyList.h"

KVN_FUZZ_ENTRY(kvn::fuzz::propertyList)
