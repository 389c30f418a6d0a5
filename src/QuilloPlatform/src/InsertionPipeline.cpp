/*
 * Inserts text into the focused application, trying methods in an order set by the application's
 * profile, and records diagnostics for the call. Terminals get typing or a paste without
 * verification; web and event-driven applications get one verified paste; the rest get a direct
 * accessibility write when permitted, then typing, then a paste. The focus is captured once and
 * shared by the steps, and a snapshot read before typing or pasting is the baseline for
 * verification. insert wraps run and stores the diagnostics when it ends.
 */
#include "quillo/platform/InsertionPipeline.h"

#include <QString>

#include "quillo/platform/AccessibilityWork.h"
#include "quillo/platform/KnownApplications.h"

namespace quillo::platform {

namespace {

using Outcome = Result<InsertOutcome, InsertionError>;

// Text of whitespace only counts as blank, so a lone line break is not inserted.
bool isBlank(const std::string &text)
{
    return QString::fromStdString(text).trimmed().isEmpty();
}

} // namespace

// How long a paste is given to settle, from 140 ms for normal applications up to 300 ms for
// terminals.
async::Duration InsertionPipeline::pasteSettleDelay(InsertionAppProfile profile)
{
    using std::chrono::milliseconds;
    switch (profile) {
    case InsertionAppProfile::terminal:
        return milliseconds(300);
    case InsertionAppProfile::web:
        return milliseconds(180);
    case InsertionAppProfile::eventDrivenSinglePass:
        return milliseconds(200);
    case InsertionAppProfile::normal:
        return milliseconds(140);
    }
    return milliseconds(140);
}

InsertionPipeline::InsertionPipeline(Services services, std::function<bool()> isDebugTraceEnabled,
                                     std::function<void(const std::string &)> log)
    : m_services(std::move(services)), m_isDebugTraceEnabled(std::move(isDebugTraceEnabled)), m_log(std::move(log))
{
}

QCoro::Task<Result<InsertOutcome, InsertionError>> InsertionPipeline::insert(std::string text, InsertionTarget)
{
    const auto start = m_services.clock.now();
    InsertionDiagnostics diagnostics;
    // run takes both arguments by reference; they live in this coroutine's frame, which stays
    // alive while run is awaited.
    Outcome outcome = co_await run(text, diagnostics);
    if (outcome)
        diagnostics.outcome = std::string(describe(*outcome));
    else
        diagnostics.error = outcome.error().localizedDescription();
    diagnostics.totalMs = async::toMilliseconds(m_services.clock.now() - start);
    // Stored only after the run has ended, on success and on failure alike, so the last
    // diagnostics describe a finished call.
    m_lastDiagnostics = std::move(diagnostics);
    co_return outcome;
}

QCoro::Task<Result<InsertOutcome, InsertionError>> InsertionPipeline::run(const std::string &text,
                                                                          InsertionDiagnostics &diagnostics)
{
    if (isBlank(text))
        co_return fail(InsertionError::emptyText());

    // A missing callback counts as no permission. That does not end the call: the steps that need
    // accessibility are skipped.
    bool trusted = m_services.isTrusted && m_services.isTrusted();
    diagnostics.hasAX = trusted;
    Accessibility &accessibility = m_services.focusGate.accessibility();
    std::optional<FocusGate::FocusedContext> context;
    if (trusted) {
        // The one focus search of this call; the writer and the verifier reuse it.
        auto capturing = onAccessibilityThread(accessibility, [this] { return m_services.focusGate.captureFocusedContext(); });
        context = co_await capturing;
    }
    // With no context this falls back to the frontmost application, so a terminal is recognised
    // even without permission.
    const InsertionAppProfile profile = m_services.focusGate.classifyInsertionContext(context);
    diagnostics.insertionContext = std::string(describe(profile));

    // Each value comes from the captured focus if known there, otherwise from the frontmost
    // application.
    diagnostics.focusBundleId = context && context->bundleId ? context->bundleId
                                                             : m_services.applications.frontmostApplicationIdentifier();
    diagnostics.focusPid = context && context->pid ? context->pid : m_services.applications.frontmostProcessId();
    if (context)
        diagnostics.focusRole = context->role;

    // Both ways through this branch return, so success here means that the keys or the paste were
    // reported as sent, not that the text was seen to arrive.
    if (profile == InsertionAppProfile::terminal) {
        // A terminal without a clipboard paste chord is typed into, and never
        // with Return, which would run the command line.
        if (diagnostics.focusBundleId && !TerminalApplications::hasClipboardPasteChord(*diagnostics.focusBundleId)) {
            const auto typingStart = m_services.clock.now();
            const bool typed = co_await m_services.keyboardInserter.tryInsert(text, LineBreaks::foldedToSpaces);
            diagnostics.keyboardInsertMs = async::toMilliseconds(m_services.clock.now() - typingStart);
            if (typed)
                co_return InsertOutcome::keyboardTyping;
            co_return fail(InsertionError::failed("Pasteboard insertion failed (terminal)."));
        }
        // Also taken when the application is unknown, as the role alone can mark a terminal.
        auto pasted = co_await paste(text, profile, diagnostics);
        if (pasted.ok)
            co_return InsertOutcome::pasteboard;
        co_return fail(InsertionError::failed("Pasteboard insertion failed (terminal)."));
    }

    // An application that exposes no focused accessible cannot be read: this
    // call goes on as without trust (typing, verified as unverified).
    if (trusted && !context)
        trusted = false;

    std::optional<FocusGate::VerificationSnapshot> before;
    if (trusted) {
        if (profile == InsertionAppProfile::normal) {
            // Three answers are needed because they lead to different ends: noTarget fails the
            // call, written finishes it without verification, and refused goes on to typing.
            enum class Write { noTarget, written, refused };
            // The editable check and the write run in one job on the accessibility thread. The job
            // holds its own copies of the text and the element.
            auto writing = onAccessibilityThread(accessibility, [this, text, element = context->element] {
                if (!m_services.textTargets.isEditableTextTarget(element))
                    return Write::noTarget;
                return m_services.axInserter.tryInsert(text, element) ? Write::written : Write::refused;
            });
            const Write written = co_await writing;
            if (written == Write::noTarget)
                co_return fail(InsertionError::failed("No editable text target at cursor."));
            if (written == Write::written)
                co_return InsertOutcome::axWrite;
        }
        // Must be read before any key or paste is sent; taken later, the baseline could already
        // contain the inserted text and the comparison would find no change.
        auto reading = onAccessibilityThread(
            accessibility, [this, context] { return m_services.focusGate.captureVerificationSnapshotMetrics(context); });
        auto snapshot = co_await reading;
        diagnostics.beforeSnapshotCaptured = snapshot.snapshot.has_value();
        diagnostics.beforeSnapshotReadMs = snapshot.elapsedMs;
        diagnostics.beforeSnapshotReadErrors = std::move(snapshot.readErrors);
        before = std::move(snapshot.snapshot);
    }

    // These profiles get a single paste and no typing as a fallback; the branch returns on every
    // verification result.
    if (profile == InsertionAppProfile::web || profile == InsertionAppProfile::eventDrivenSinglePass) {
        const bool web = profile == InsertionAppProfile::web;
        const std::string message =
            web ? "Web insertion could not be verified." : "Event-driven insertion could not be verified.";
        auto pasted = co_await paste(text, profile, diagnostics);
        if (!pasted.ok)
            co_return fail(InsertionError::failed(message));
        switch (co_await verify(text, web ? "web" : "event-driven-paste", before, context, diagnostics)) {
        case InsertionVerificationResult::applied:
            co_return InsertOutcome::pasteboard;
        case InsertionVerificationResult::notApplied:
            co_return fail(InsertionError::failed(message));
        case InsertionVerificationResult::unverified:
            co_return fail(InsertionError::unverified());
        }
    }

    const auto typingStart = m_services.clock.now();
    // Typing comes before the paste here because it leaves the clipboard alone.
    const bool typed = co_await m_services.keyboardInserter.tryInsert(text);
    diagnostics.keyboardInsertMs = async::toMilliseconds(m_services.clock.now() - typingStart);
    if (typed) {
        // Only a proven notApplied goes on to the paste. After unverified the text may already be
        // there, and pasting could insert it twice.
        switch (co_await verify(text, "keyboard", before, context, diagnostics)) {
        case InsertionVerificationResult::applied:
            co_return InsertOutcome::keyboardTyping;
        case InsertionVerificationResult::unverified:
            co_return fail(InsertionError::unverified());
        case InsertionVerificationResult::notApplied:
            break;
        }
    }

    const std::string allFailed = "All insertion strategies failed.";
    // Reached when typing failed or was seen to have no effect; this is the last method, so its
    // verification settles the call.
    auto pasted = co_await paste(text, InsertionAppProfile::normal, diagnostics);
    if (!pasted.ok)
        co_return fail(InsertionError::failed(allFailed));
    switch (co_await verify(text, "paste-fallback", before, context, diagnostics)) {
    case InsertionVerificationResult::applied:
        co_return InsertOutcome::pasteboard;
    case InsertionVerificationResult::notApplied:
        co_return fail(InsertionError::failed(allFailed));
    case InsertionVerificationResult::unverified:
        break;
    }
    co_return fail(InsertionError::unverified());
}

QCoro::Task<PasteboardInserter::PasteResult> InsertionPipeline::paste(const std::string &text,
                                                                      InsertionAppProfile profile,
                                                                      InsertionDiagnostics &diagnostics)
{
    const bool terminal = profile == InsertionAppProfile::terminal;
    PasteboardInserter::TraceSink sink;
    // The trace is built for terminals only, and only while the debug switch is on; otherwise the
    // inserter gets an empty sink.
    if (terminal && m_isDebugTraceEnabled && m_isDebugTraceEnabled()) {
        // The sink holds a copy of the log callback, so it does not depend on this object.
        sink = [log = m_log](const std::string &message) {
            if (log)
                log(std::string(kTerminalTracePrefix) + message);
        };
    }
    auto result = co_await m_services.pasteboardInserter.insertByPasteWithMetrics(
        text, pasteSettleDelay(profile), std::move(sink), terminal ? PasteShortcut::terminal : PasteShortcut::standard);
    // Copied whether or not the paste worked, so a failed call shows its timings too.
    diagnostics.pasteInsertMs = result.metrics.totalMs;
    diagnostics.pasteboardWriteMs = result.metrics.writeMs;
    diagnostics.pasteboardWaitCommitMs = result.metrics.waitCommitMs;
    diagnostics.pasteboardCommandVPostMs = result.metrics.commandVPostMs;
    diagnostics.pasteboardSettleMs = result.metrics.settleMs;
    diagnostics.pasteboardRestoreMs = result.metrics.restoreMs;
    diagnostics.pasteboardSnapshotSkippedTypes = result.metrics.snapshotSkippedTypes;
    co_return result;
}

QCoro::Task<InsertionVerificationResult>
InsertionPipeline::verify(std::string text, std::string trigger,
                          std::optional<FocusGate::VerificationSnapshot> before,
                          std::optional<FocusGate::FocusedContext> captured, InsertionDiagnostics &diagnostics)
{
    // Verification gets a default token, so the caller has no handle to cut its retries short.
    auto metrics = co_await m_services.focusGate.verifyInsertionAppliedWithGraceMetrics(
        std::move(text), std::move(before), kFirstVerifySettle, kVerifyRetry, kVerifyAttempts, {}, std::move(captured));
    // A second verification in one call overwrites the first: after typing without effect, the
    // diagnostics show "paste-fallback" and its attempts, no longer "keyboard".
    diagnostics.verifyTrigger = std::move(trigger);
    diagnostics.verifyTotalMs = metrics.totalMs;
    diagnostics.verifyResult = metrics.result;
    diagnostics.verifyAttempts = std::move(metrics.attempts);
    co_return metrics.result;
}

} // namespace quillo::platform
