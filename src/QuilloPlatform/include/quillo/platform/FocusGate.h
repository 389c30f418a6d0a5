#pragma once
// Where the keyboard focus is before an insertion, which kind of target holds
// it, and whether an insertion arrived: the focused context, its
// classification, verification snapshots with their read errors and timing,
// and the timed verification attempts with retries.
//
// Nothing here fails towards the caller: an unreadable attribute is an absent
// field, and in snapshots also a read-error entry ("AXRole=-25212:no-value").
// The synchronous reads run on the caller's thread, which must be the
// accessibility backend's own (see Accessibility::post); the verification
// attempts run on the main thread and post their reads. The backends and the
// clock must outlive the gate; the applications and the clock answer from
// any thread.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/platform/AXInspector.h"
#include "quillo/platform/InsertionAppProfile.h"
#include "quillo/platform/InsertionVerifier.h"
#include "quillo/platform/InsertionVerifyAttemptMetrics.h"
#include "quillo/platform/RunningApplications.h"

namespace quillo::platform {

class FocusGate {
public:
    struct FocusedContext {
        AXElement element; // after the descent
        std::optional<std::int32_t> pid;
        std::optional<std::string> bundleId; // application identifier of `pid`
        std::optional<std::string> role;
    };

    struct VerificationSnapshot {
        std::optional<std::int32_t> pid;
        std::optional<std::string> bundleId;
        std::optional<std::string> role;
        std::optional<std::string> value;
        std::optional<std::string> selectedText;
        std::optional<AXTextRange> selectedRange;

        InsertionVerificationSnapshot toInsertionSnapshot() const;
    };

    struct VerificationSnapshotMetrics {
        std::optional<VerificationSnapshot> snapshot;
        double elapsedMs = 0;
        std::vector<std::string> readErrors;
    };

    struct SingleVerificationMetrics {
        InsertionVerificationResult result = InsertionVerificationResult::unverified;
        bool afterSnapshotCaptured = false;
        bool pidChanged = false;
        std::vector<std::string> readErrors;
        double elapsedMs = 0; // the settle wait included
    };

    struct VerificationWithGraceMetrics {
        InsertionVerificationResult result = InsertionVerificationResult::unverified;
        std::vector<InsertionVerifyAttemptMetrics> attempts;
        double totalMs = 0;
    };

    FocusGate(AXInspector &inspector, RunningApplications &applications, async::Clock &clock);

    Accessibility &accessibility() const { return m_inspector.accessibility(); }

    std::optional<FocusedContext> captureFocusedContext();
    // With a context that knows its application, from that; otherwise from the
    // application in front and the context's role, if any.
    InsertionAppProfile classifyInsertionContext(const std::optional<FocusedContext> &focusContext);
    // Reads the context's element, or the display's focus when none is given.
    VerificationSnapshotMetrics captureVerificationSnapshotMetrics(const std::optional<FocusedContext> &focusContext);

    // The display's focus after the descent, with an entry for every failed
    // read of the descent.
    std::pair<std::optional<AXElement>, std::vector<std::string>> copyFocusedElementDeepWithErrors();
    std::pair<std::optional<std::string>, std::optional<std::int32_t>>
    copyStringAttributeWithError(const AXElement &element, std::string_view attribute);
    // A successful read without a value gives error code 0.
    std::pair<std::optional<AXTextRange>, std::optional<std::int32_t>>
    copySelectedTextRangeWithError(const AXElement &element);

    // One attempt: waits `settleDelay` (a cancelled wait goes on at once),
    // then compares a fresh snapshot of the display's focus with `before`.
    // Without a before snapshot it returns unverified at once. With the
    // `captured` focus of the insertion, its element is read again while its
    // process still owns the active window, instead of searching the focus
    // anew; a focus that moved to another process is searched.
    QCoro::Task<SingleVerificationMetrics> verifyInsertionAppliedMetrics(std::string text,
                                                                         std::optional<VerificationSnapshot> before,
                                                                         async::Duration settleDelay,
                                                                         async::CancellationToken cancel = {},
                                                                         std::optional<FocusedContext> captured = {});
    // Attempts until one is not `notApplied`, `maxAttempts` are made (at least
    // one) or `cancel` fires between attempts; the first waits
    // `firstSettleDelay`, the others `retryDelay`. Used-up attempts end as
    // notApplied.
    QCoro::Task<VerificationWithGraceMetrics>
    verifyInsertionAppliedWithGraceMetrics(std::string text, std::optional<VerificationSnapshot> before,
                                           async::Duration firstSettleDelay, async::Duration retryDelay,
                                           int maxAttempts, async::CancellationToken cancel = {},
                                           std::optional<FocusedContext> captured = {});

    // "AXRole=-25212:no-value".
    static std::string readError(std::string_view label, std::int32_t code);

private:
    AXInspector &m_inspector;
    RunningApplications &m_applications;
    async::Clock &m_clock;
};

} // namespace quillo::platform
