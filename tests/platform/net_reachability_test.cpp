#include <gtest/gtest.h>

#include "platform/net/Reachability.h"

using namespace kvn;

TEST(Reachability, InjectedReaderReplacesTheLiveOne) {
    reachability::setReader([] { return reachability::Flags{true, true, false}; });
    auto f = reachability::current();
    EXPECT_TRUE(f.reachable);
    EXPECT_TRUE(f.isWWAN);
    reachability::setReader([] { return reachability::Flags{}; });
    EXPECT_FALSE(reachability::current().reachable);
    reachability::setReader(nullptr);
    // The live reading never claims a cellular link.
    EXPECT_FALSE(reachability::current().isWWAN);
    EXPECT_EQ(reachability::current().reachable, reachability::readSystem().reachable);
}
