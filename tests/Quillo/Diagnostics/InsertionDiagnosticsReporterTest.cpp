/*
 * Checks the log lines and metric attributes made from an InsertionDiagnostics record.
 * phasePayload gives one line for the whole insertion, verifyPayloads one line per verification
 * attempt, and both shorten their error lists in the form that summarizeAXErrors is tested for
 * directly. The expected strings fix the order of the pairs as well as their values.
 */
#include <gtest/gtest.h>

#include "quillo/diagnostics/InsertionDiagnosticsReporter.h"

using namespace quillo;
using quillo::diagnostics::InsertionDiagnosticsReporter;
using quillo::platform::InsertionDiagnostics;
using quillo::platform::InsertionVerificationResult;
using quillo::platform::InsertionVerifyAttemptMetrics;

namespace {

TEST(InsertionDiagnosticsReporterTest, BareRecordGivesTheSevenFixedPairsAndNoVerifyLine)
{
    InsertionDiagnostics d;
    d.insertionContext = "";
    d.totalMs = 1500;
    // Fields without a value still appear among the fixed pairs, as (nil) for texts and nil for
    // the pid, while an empty context prints as nothing after ctx=. Optional timings are left out.
    EXPECT_EQ(InsertionDiagnosticsReporter::phasePayload(7, "t-1", d),
              "insert.phases attempt=7 trace=t-1 ctx= ax=0 bundle=(nil) pid=nil role=(nil) before_snapshot=0 "
              "total_ms=1500.00");
    EXPECT_TRUE(InsertionDiagnosticsReporter::verifyPayloads(7, "t-1", d).empty());
}

TEST(InsertionDiagnosticsReporterTest, FullRecordWritesEveryPairInOrder)
{
    InsertionDiagnostics d;
    d.hasAX = true;
    d.insertionContext = "normal";
    d.focusBundleId = "gedit";
    d.focusPid = 42;
    d.focusRole = "AXTextField";
    d.beforeSnapshotCaptured = true;
    // Exactly halfway between two hundredths, so it rounds to the even digit and prints as 0.12.
    d.beforeSnapshotReadMs = 0.125;
    d.beforeSnapshotReadErrors = {"a", "b", "c", "d", "e", "f"};
    // The nearest double lies just below 2.005, so this prints as 2.00, not 2.01.
    d.keyboardInsertMs = 2.005;
    d.pasteInsertMs = 3;
    d.pasteboardWriteMs = 0.5;
    // Zero is a measured value and must be printed as 0.00, unlike a timing that was not set.
    d.pasteboardWaitCommitMs = 0;
    d.pasteboardCommandVPostMs = 1.234;
    d.pasteboardSettleMs = 140;
    d.pasteboardRestoreMs = 0.01;
    d.verifyTrigger = "paste-fallback";
    d.verifyTotalMs = 60.456;
    d.verifyResult = InsertionVerificationResult::notApplied;
    d.totalMs = 70;
    // Spaces become underscores in the payload, so that a value stays one word in a line whose
    // pairs are separated by spaces; the plus signs are kept.
    d.outcome = "Pasteboard + Cmd+V";
    d.error = "All insertion strategies failed.";
    EXPECT_EQ(InsertionDiagnosticsReporter::phasePayload(3, "tr", d),
              "insert.phases attempt=3 trace=tr ctx=normal ax=1 bundle=gedit pid=42 role=AXTextField "
              "before_snapshot=1 total_ms=70.00 before_snapshot_ms=0.12 before_ax_errors=a,b,c,d+2 keyboard_ms=2.00 "
              "paste_total_ms=3.00 paste_write_ms=0.50 paste_wait_commit_ms=0.00 paste_cmd_v_ms=1.23 "
              "paste_settle_ms=140.00 paste_restore_ms=0.01 verify_trigger=paste-fallback verify_total_ms=60.46 "
              "verify_result=notApplied outcome=Pasteboard_+_Cmd+V error=All_insertion_strategies_failed.");
}

TEST(InsertionDiagnosticsReporterTest, VerifyLinesOnePerAttempt)
{
    InsertionDiagnostics d;
    // The first attempt has no errors, so its line ends without an ax_errors pair. The second has
    // five, which print as the first four and +1.
    d.verifyAttempts = {
        InsertionVerifyAttemptMetrics{1, 60, 61.5, InsertionVerificationResult::notApplied, true, false, {}},
        InsertionVerifyAttemptMetrics{2, 70, 70.25, InsertionVerificationResult::unverified, false, true,
                                      {"AXValue=-25212:no-value", "b", "c", "d", "e"}},
    };
    auto lines = InsertionDiagnosticsReporter::verifyPayloads(9, "x", d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "insert.verify attempt=9 trace=x attempt=1 settle_ms=60.00 elapsed_ms=61.50 result=notApplied "
                        "after_snapshot=1 pid_changed=0");
    EXPECT_EQ(lines[1], "insert.verify attempt=9 trace=x attempt=2 settle_ms=70.00 elapsed_ms=70.25 result=unverified "
                        "after_snapshot=0 pid_changed=1 ax_errors=AXValue=-25212:no-value,b,c,d+1");
}

TEST(InsertionDiagnosticsReporterTest, ErrorSummary)
{
    using V = std::vector<std::string>;
    // Six errors with a limit of four give four names and +2, the number left out; exactly four
    // give no suffix.
    EXPECT_EQ(InsertionDiagnosticsReporter::summarizeAXErrors(V{"a", "b", "c", "d", "e", "f"}, 4), "a,b,c,d+2");
    EXPECT_EQ(InsertionDiagnosticsReporter::summarizeAXErrors(V{"a", "b", "c", "d"}, 4), "a,b,c,d");
    EXPECT_EQ(InsertionDiagnosticsReporter::summarizeAXErrors(V{"a"}, 4), "a");
}

TEST(InsertionDiagnosticsReporterTest, MetricAttributes)
{
    using Map = std::map<std::string, std::string>;
    // Without a record only the outcome is known, so no other key may appear.
    EXPECT_EQ(InsertionDiagnosticsReporter::metricAttributes("error", std::nullopt), (Map{{"outcome", "error"}}));
    InsertionDiagnostics d;
    d.insertionContext = "web";
    d.hasAX = true;
    EXPECT_EQ(InsertionDiagnosticsReporter::metricAttributes("success", d),
              (Map{{"outcome", "success"}, {"ctx", "web"}, {"has_ax", "1"}}));
    // The verify key appears once a result is set; the map compared just before must not have it.
    d.verifyResult = InsertionVerificationResult::unverified;
    EXPECT_EQ(InsertionDiagnosticsReporter::metricAttributes("unverified", d),
              (Map{{"outcome", "unverified"}, {"ctx", "web"}, {"has_ax", "1"}, {"verify", "unverified"}}));
}

} // namespace
