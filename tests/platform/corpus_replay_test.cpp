// The fuzz corpora of the platform's parsers (addresses, property lists),
// replayed through the harnesses' own checks.
#include "tests/fuzz/Replay.h"
#include "tests/fuzz/targets/PropertyList.h"
#include "tests/fuzz/targets/Url.h"

using namespace kvn;

TEST(CorpusReplay, AddressSeedsKeepTheirPromises) { fuzz::replayCorpus("url", fuzz::url); }

TEST(CorpusReplay, PropertyListSeedsKeepTheirPromises) { fuzz::replayCorpus("property_list", fuzz::propertyList); }
