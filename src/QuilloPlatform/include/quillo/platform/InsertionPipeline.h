#pragma once
// Puts the final text of a dictation into whatever has the keyboard focus:
// classifies the target, runs that kind's chain of strategies (accessibility
// write, typing, paste with a later restore of the clipboard), verifies the
// result against before and after pictures of the field, and records the
// diagnostics of every call. Overlapping calls are not serialised; the
// restore tokens keep overlapping pastes from restoring a stale clipboard.
// Main thread only; its accessibility reads and writes are posted to the
// backend's thread and awaited. The services outlive the pipeline.
#include <functional>
#include <optional>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/platform/AXInserter.h"
#include "quillo/platform/AXTextTargetInspector.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/platform/KeyboardInserter.h"
#include "quillo/platform/PasteboardInserter.h"
#include "quillo/platform/RunningApplications.h"

namespace quillo::platform {

class InsertionPipeline final : public InsertionPipelining {
public:
    struct Services {
        FocusGate &focusGate;
        AXTextTargetInspector &textTargets;
        AXInserter &axInserter;
        KeyboardInserter &keyboardInserter;
        PasteboardInserter &pasteboardInserter;
        RunningApplications &applications;
        async::Clock &clock;
        // Whether the focused application may be read and keys synthesised
        // (asked once per call, never prompting).
        std::function<bool()> isTrusted;
    };

    static constexpr async::Duration kFirstVerifySettle = std::chrono::milliseconds(60);
    static constexpr async::Duration kVerifyRetry = std::chrono::milliseconds(70);
    static constexpr int kVerifyAttempts = 8;
    static constexpr std::string_view kTerminalTracePrefix = "[paste:terminal] ";

    // The clipboard's settle delay before its restore, by kind of target.
    static async::Duration pasteSettleDelay(InsertionAppProfile profile);

    InsertionPipeline(Services services, std::function<bool()> isDebugTraceEnabled,
                      std::function<void(const std::string &)> log);

    QCoro::Task<Result<InsertOutcome, InsertionError>> insert(std::string text,
                                                              InsertionTarget target = InsertionTarget::currentFocus) override;
    const std::optional<InsertionDiagnostics> &lastDiagnostics() const override { return m_lastDiagnostics; }

private:
    QCoro::Task<Result<InsertOutcome, InsertionError>> run(const std::string &text, InsertionDiagnostics &diagnostics);
    QCoro::Task<PasteboardInserter::PasteResult> paste(const std::string &text, InsertionAppProfile profile,
                                                       InsertionDiagnostics &diagnostics);
    QCoro::Task<InsertionVerificationResult> verify(std::string text, std::string trigger,
                                                    std::optional<FocusGate::VerificationSnapshot> before,
                                                    std::optional<FocusGate::FocusedContext> captured,
                                                    InsertionDiagnostics &diagnostics);

    Services m_services;
    std::function<bool()> m_isDebugTraceEnabled;
    std::function<void(const std::string &)> m_log;
    std::optional<InsertionDiagnostics> m_lastDiagnostics;
};

} // namespace quillo::platform
