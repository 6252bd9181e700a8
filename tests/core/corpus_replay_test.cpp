// The fuzz corpus of the catalogue-server replies (JSON and the model
// objects built from it), replayed through the harness's own checks.
#include "tests/fuzz/Replay.h"
#include "tests/fuzz/targets/CatalogueReply.h"

using namespace kvn;

TEST(CorpusReplay, CatalogueReplySeedsKeepTheirPromises) { fuzz::replayCorpus("catalogue_reply", fuzz::catalogueReply); }
