/*
 * Runs compareVersions over a table of version pairs. Each pair is compared in both directions,
 * and each ordering is reduced to -1, 0 or 1 so that it can be checked against the number in its
 * row.
 */
#include <gtest/gtest.h>

#include "quillo/update/Version.h"

using quillo::update::compareVersions;

namespace {

struct VersionCase {
    const char *left;
    const char *right;
    int expected; // -1 older, 0 equal, 1 newer
};

// A std::strong_ordering doesn't convert to int; it can only be compared with literal zero.
int sign(std::strong_ordering order)
{
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

TEST(VersionCompare, ComparesNumericallyPartByPart)
{
    const VersionCase cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"2.0", "1.99.99", 1},
        {"1.0.1", "1.0", 1},
        {"01.002", "1.2", 0},
        {"1.2.3", "1.2.4", -1},
        {"10", "9", 1},
        {"", "0", 0},
        {"", "0.0.1", -1},
        {"1.4.2rc", "1.4.2", 0},           // what follows the digits is ignored
        {"1.x", "1.0", 0},                 // a part without digits counts as 0
        {"123456789012345678901234567890", "123456789012345678901234567889", 1}, // longer than any integer
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(compareVersions(c.left, c.right)), c.expected) << c.left << " vs " << c.right;
        // Swapping the sides must negate the result: 1.10 against 1.9 gives 1, the reverse -1.
        EXPECT_EQ(sign(compareVersions(c.right, c.left)), -c.expected) << c.right << " vs " << c.left;
    }
}

} // namespace
