// libFuzzer harness: catalogue-server replies. The checks are shared with the corpus
// replay tests (targets/CatalogueReply.h).
#include "tests/fuzz/targets/CatalogueReply.h"

KVN_FUZZ_ENTRY(kvn::fuzz::catalogueReply)
