// The fuzz corpus of the web site's form posts, replayed through the
// harness's own checks.
#include "tests/fuzz/Replay.h"
#include "tests/fuzz/targets/FormBody.h"

using namespace kvn;

TEST(CorpusReplay, FormBodySeedsKeepTheirPromises) { fuzz::replayCorpus("form_body", fuzz::formBody); }
