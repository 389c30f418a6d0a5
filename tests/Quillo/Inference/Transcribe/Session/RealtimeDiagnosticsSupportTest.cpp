// Character counts of recognised parts, in user-perceived characters of the
// trimmed texts, and the kind names the diagnostic lines use.
#include <gtest/gtest.h>

#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;

namespace {

using Metrics = RealtimeDiagnosticsSupport::PartMetrics;

// One optional part with the counts and kind expected for it. The four numbers in metrics stand
// for the confirmed, the provisional and the single-text count, then the count of the text as
// shown.
struct MetricsCase {
    const char *name;
    std::optional<TranscriptionPart> part;
    Metrics metrics;
    const char *kind;
};

class PartMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(PartMetricsTest, countsAndKind)
{
    const auto &c = GetParam();
    EXPECT_EQ(RealtimeDiagnosticsSupport::partMetrics(c.part), c.metrics);
    EXPECT_EQ(RealtimeDiagnosticsSupport::partKindName(c.part), c.kind);
}

// Sets the text alone; the result's other fields keep their defaults.
TranscriptionPart complete(std::string text)
{
    TranscriptionResult result;
    result.text = std::move(text);
    return TranscriptionPart::complete(std::move(result));
}

// Counts follow trimming: " Hello " gives 5 and "wor" gives 3, and shown as "Hello wor" they make
// 9, joining space included. The two CJK texts join directly, so 2 + 2 = 4. The row with marks and
// emoji holds 11 bytes of UTF-8 but counts as 2 characters, one for each visible sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartMetricsTest,
    ::testing::Values(
        MetricsCase{"no_part_counts_nothing", std::nullopt, {0, 0, 0, 0}, "none"},
        MetricsCase{"partial_is_trimmed", TranscriptionPart::partial("  hi \n"), {0, 0, 2, 2}, "partial"},
        MetricsCase{"latin_streaming_texts_join_with_a_space", TranscriptionPart::streaming(" Hello ", "wor"),
                    {5, 3, 0, 9}, "streaming"},
        MetricsCase{"cjk_streaming_texts_join_without_a_space", TranscriptionPart::streaming("你好", "世界"),
                    {2, 2, 0, 4}, "streaming"},
        MetricsCase{"blank_streaming_shows_nothing", TranscriptionPart::streaming(" ", "\n"), {0, 0, 0, 0}, "streaming"},
        MetricsCase{"combining_marks_and_emoji_are_one_character_each",
                    TranscriptionPart::segment({0, 0, 1, "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}), {0, 0, 2, 2},
                    "segment"},
        MetricsCase{"complete_counts_its_result_text", complete(" done "), {0, 0, 4, 4}, "complete"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
