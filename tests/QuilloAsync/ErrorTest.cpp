/*
 * Checks that cancellation and timeout stay distinguishable and that the listed error kinds have a
 * description ending in a full stop.
 */
#include "quillo/async/Error.h"

#include <gtest/gtest.h>

using namespace quillo::async;

namespace {

TEST(ErrorTest, CancellationAndTimeoutAreDistinctKinds)
{
    EXPECT_TRUE(Error::cancelled().isCancellation());
    EXPECT_FALSE(Error::cancelled().isTimeout());
    EXPECT_TRUE(Error::timeout().isTimeout());
    EXPECT_NE(Error::cancelled(), Error::timeout());
    EXPECT_EQ(Error::timeout().description, "The operation timed out.");
}

TEST(ErrorTest, EveryKindHasASentence)
{
    // The list is kept by hand, so a new kind is covered once it is added here.
    for (auto kind : {ErrorKind::Cancelled, ErrorKind::Timeout, ErrorKind::Network, ErrorKind::InvalidInput,
                      ErrorKind::NotFound, ErrorKind::PermissionDenied, ErrorKind::Unavailable, ErrorKind::Io,
                      ErrorKind::Internal}) {
        const auto text = describe(kind);
        // Asserted, not just expected, because back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '.');
    }
}

} // namespace
