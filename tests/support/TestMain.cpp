// main() for every test executable (linked from kvn_testsupport).
// Makes the test thread the main loop's thread, keeps tests away from the
// user's real home folder (a throw-away one per process unless a test sets
// its own with TempDir) and fixes the language to English whatever the
// machine's locale says.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "TempDir.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A fixture server that closes early must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    kvn::RunLoop::main().adoptCurrentThread();
    kvn::strings::setLanguage("en");
    int rc;
    {
        kvn::test::TempDir processHome(kvn::test::TempDir::Home);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
