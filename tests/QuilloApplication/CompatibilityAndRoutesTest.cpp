/*
 * Checks the verdict on whether a machine can run on-device inference, with its reason code and
 * user message, and the parsing of route names. The verdict tests build a status directly to check
 * its wording, or call evaluate to check which status a backend flag and a memory size lead to.
 */
#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/MainUIRoute.h"

#include <gtest/gtest.h>

namespace {

using namespace quillo::app;

TEST(MLXCompatibilityStatusTest, MemoryVerdictNamesRequiredSizeFirst)
{
    // The current size comes first and the required one second, the reverse of the message. Sizes
    // are shown in units of 2^30 bytes: 8000000000 / 1073741824 is about 7.45, shown as 7.5, while
    // 8589934592 gives exactly 8.
    const MLXCompatibilityStatus status = MLXCompatibilityStatus::InsufficientMemory{8000000000ull, 8589934592ull};
    EXPECT_FALSE(status.isCompatible());
    EXPECT_EQ(status.reason(), "insufficient_memory");
    EXPECT_EQ(status.userMessage(), "Requires at least 8 GB RAM (current: 7.5 GB).");
}

TEST(MLXCompatibilityStatusTest, EvaluateChecksTheBackendBeforeMemory)
{
    // 1 << 40 bytes is far more than enough memory, so only the missing backend can cause this
    // verdict.
    EXPECT_EQ(MLXCompatibilityStatus::evaluate(false, 1ull << 40), MLXCompatibilityStatus(MLXCompatibilityStatus::NoMetal{}));
    EXPECT_EQ(MLXCompatibilityStatus::evaluate(true, 4ull << 30),
              MLXCompatibilityStatus(MLXCompatibilityStatus::InsufficientMemory{4ull << 30, 8589934592ull}));
    EXPECT_TRUE(MLXCompatibilityStatus::evaluate(true, 8589934592ull).isCompatible());
}

TEST(MLXCompatibilityStatusTest, EightGibibytesExactlyIsTheLimit)
{
    EXPECT_EQ(MLXCompatibilityStatus::evaluate(true, 8589934592ull), MLXCompatibilityStatus(MLXCompatibilityStatus::Compatible{}));
    // One byte below the limit is already refused.
    EXPECT_EQ(MLXCompatibilityStatus::evaluate(true, 8589934591ull),
              MLXCompatibilityStatus(MLXCompatibilityStatus::InsufficientMemory{8589934591ull, 8589934592ull}));
}

TEST(MLXCompatibilityStatusTest, MessagesNameWhatThisMachineNeeds)
{
    // The architecture is carried in the status but doesn't appear in the message.
    EXPECT_EQ(MLXCompatibilityStatus(MLXCompatibilityStatus::NotAppleSilicon{"riscv32"}).userMessage(),
              "Requires a 64-bit machine with the CPU tensor backend.");
    EXPECT_EQ(MLXCompatibilityStatus(MLXCompatibilityStatus::NoMetal{}).userMessage(),
              "The CPU tensor backend (OpenBLAS) is not available on this machine.");
    EXPECT_EQ(MLXCompatibilityStatus(MLXCompatibilityStatus::Compatible{}).userMessage(),
              "On-device inference is available.");
}

TEST(MLXCompatibilityStatusTest, ArchitectureMattersForEqualityOnly)
{
    const MLXCompatibilityStatus a = MLXCompatibilityStatus::NotAppleSilicon{"x86_64"};
    const MLXCompatibilityStatus b = MLXCompatibilityStatus::NotAppleSilicon{"arm64"};
    EXPECT_NE(a, b);
    EXPECT_EQ(a.userMessage(), b.userMessage());
    EXPECT_EQ(a.reason(), b.reason());
}

// Matching is exact: a capital letter or a longer word with the same beginning gives nullopt, not
// a nearest route.
TEST(MainUIRouteTest, OnlyTheExactWordsMakeARoute)
{
    EXPECT_EQ(mainUIRouteFromRawValue("transcribe"), MainUIRoute::transcribe);
    EXPECT_EQ(mainUIRouteFromRawValue("settings"), MainUIRoute::settings);
    EXPECT_EQ(mainUIRouteFromRawValue("Settings"), std::nullopt);
    EXPECT_EQ(mainUIRouteFromRawValue(""), std::nullopt);
    EXPECT_EQ(mainUIRouteFromRawValue("transcription"), std::nullopt);
}

} // namespace
