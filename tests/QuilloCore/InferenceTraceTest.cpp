/*
 * Pins the text a trace puts in front of log lines and the fields parsed back out of its id. Two
 * tables cover prefix() and the parsers; the other tests pass traces by value through callables
 * and coroutines. A binding made by withContext lives in the trace handed to the callable, so the
 * tests also check that an outer trace keeps its own prefix.
 */
#include "quillo/core/InferenceTrace.h"

#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/Result.h"

using namespace quillo;
using namespace quillo::core;

namespace {

struct PrefixCase {
    const char *name;
    InferenceTrace trace;
    const char *category;
    const char *expected;
};

class InferenceTracePrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(InferenceTracePrefixTest, Prefix)
{
    EXPECT_EQ(GetParam().trace.prefix(GetParam().category), GetParam().expected);
}

// The context names the id first, while the prefix prints it last: {"ptt:42 generation:7",
// "local-mlx"} gives "[local-mlx] [ptt:42 generation:7] ". An unbound trace prints the category
// alone, but one bound to empty fields still prints both pairs of brackets. Each prefix ends in a
// space, so a message can follow directly.
INSTANTIATE_TEST_SUITE_P(
    Table, InferenceTracePrefixTest,
    ::testing::Values(
        PrefixCase{"unbound_trace", InferenceTrace(), "TRACE", "[TRACE] "},
        PrefixCase{"unbound_perf", InferenceTrace(), "PERF", "[PERF] "},
        PrefixCase{"bound_diag", InferenceTrace({"compose:9 generation:2", "realtime-dashscope"}), "DIAG",
                   "[DIAG] [realtime-dashscope] [compose:9 generation:2] "},
        PrefixCase{"bound_trace", InferenceTrace({"ptt:42 generation:7", "local-mlx"}), "TRACE",
                   "[TRACE] [local-mlx] [ptt:42 generation:7] "},
        PrefixCase{"bound_with_empty_fields", InferenceTrace({"", ""}), "INSERT", "[INSERT] [] [] "}),
    [](const auto &row) { return std::string(row.param.name); });

// In the expected fields nullopt means that nothing was found, which is not the same as an empty
// string.
struct ParseCase {
    const char *name;
    const char *id;
    std::optional<std::string> session;
    std::optional<std::string> generation;
};

class InferenceTraceParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(InferenceTraceParseTest, ParsedFields)
{
    const InferenceTraceContext context{GetParam().id, "local-mlx"};
    EXPECT_EQ(context.parsedSessionID(), GetParam().session);
    EXPECT_EQ(context.parsedGeneration(), GetParam().generation);
}

// The fields stay text and are not converted: "007" keeps its zeros, 2^64 - 1 comes back digit for
// digit, and non-ASCII digits are returned as written. A match may start inside a word, as in
// "xptt:5". With several candidates the earliest wins, so "compose:12 ptt:3" gives 12. A label
// without digits after it is no match.
INSTANTIATE_TEST_SUITE_P(
    Table, InferenceTraceParseTest,
    ::testing::Values(ParseCase{"push_to_talk", "ptt:42 generation:7", "42", "7"},
                      ParseCase{"compose", "compose:9 generation:2", "9", "2"},
                      ParseCase{"without_generation", "ptt:42", "42", std::nullopt},
                      ParseCase{"neither", "warmup", std::nullopt, std::nullopt},
                      ParseCase{"unanchored_match", "xptt:5", "5", std::nullopt},
                      ParseCase{"leading_zeros_kept", "ptt:007 generation:010", "007", "010"},
                      ParseCase{"first_match_wins", "compose:12 ptt:3 generation:4 generation:5", "12", "4"},
                      ParseCase{"no_digits", "ptt: generation:", std::nullopt, std::nullopt},
                      ParseCase{"largest_unsigned", "ptt:18446744073709551615 generation:0", "18446744073709551615", "0"},
                      ParseCase{"unicode_digits", "ptt:\u0664\u0662 generation:\u0667", "\u0664\u0662", "\u0667"}),
    [](const auto &row) { return std::string(row.param.name); });

// The flag picks the leading word, compose for true and ptt for false. The ids have the form that
// the parsers above read.
TEST(InferenceTraceTest, MakeId)
{
    EXPECT_EQ(InferenceTraceContext::makeId(false, 42, 7), "ptt:42 generation:7");
    EXPECT_EQ(InferenceTraceContext::makeId(true, 9, 2), "compose:9 generation:2");
}

// Work started inside a bound operation: it keeps the trace it was handed
// across its suspensions.
QCoro::Task<std::string> child(InferenceTrace trace)
{
    // The trace is used only after this suspension. It is a by-value parameter, so it lives in the
    // coroutine frame and does not depend on the caller's object.
    co_await async::resumeOnMainThread();
    co_return trace.prefix("DIAG");
}

// The child is awaited before the failure is decided, so both outcomes come after a suspension.
QCoro::Task<Result<std::string, std::string>> operation(InferenceTrace trace, bool failing)
{
    auto seen = co_await child(trace);
    if (failing)
        co_return fail(std::string("boom"));
    co_return seen;
}

TEST(InferenceTraceTest, WithContextHandsTheTraceToWhatItStarts)
{
    const InferenceTrace outer;
    // The lambda only starts operation() and passes the trace by value, so the coroutine needs
    // nothing from the closure once it is suspended.
    auto result = async::runToCompletion(InferenceTrace::withContext(
        {"compose:9 generation:2", "realtime-dashscope"}, [](InferenceTrace trace) { return operation(trace, false); }));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "[DIAG] [realtime-dashscope] [compose:9 generation:2] ");
    EXPECT_EQ(outer.prefix("DIAG"), "[DIAG] ");

    auto failed = async::runToCompletion(
        InferenceTrace::withContext({"ptt:1 generation:1", "local-mlx"}, [](InferenceTrace trace) { return operation(trace, true); }));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "boom");
    EXPECT_EQ(outer.prefix("DIAG"), "[DIAG] ");
}

// The callable returns a plain string here, so withContext gives that string back with no task to
// run. The inner context replaces the outer one and is not appended: the prefix shows
// realtime-openai alone.
TEST(InferenceTraceTest, NestedBindingWinsInsideAndTheOuterOneStays)
{
    const InferenceTrace outer({"ptt:1 generation:1", "local-mlx"});
    const auto inner = InferenceTrace::withContext({"ptt:2 generation:3", "realtime-openai"},
                                                   [](InferenceTrace trace) { return trace.prefix("TRACE"); });
    EXPECT_EQ(inner, "[TRACE] [realtime-openai] [ptt:2 generation:3] ");
    EXPECT_EQ(outer.prefix("TRACE"), "[TRACE] [local-mlx] [ptt:1 generation:1] ");
}

} // namespace
