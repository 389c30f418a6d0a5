#pragma once
// What one insertion did, as the diagnostics record it: the outcome, the
// errors, the timings of a paste and the record of one insertion call. No
// inserted text and no clipboard content ever goes into these values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/platform/InsertionVerifier.h"
#include "quillo/platform/InsertionVerifyAttemptMetrics.h"

namespace quillo::platform {

// The strategy that put the text in.
enum class InsertOutcome { axWrite, keyboardTyping, pasteboard };

// "AX write", "Keyboard typing", "Pasteboard + Cmd+V".
std::string_view describe(InsertOutcome outcome);

// A failed insertion. `unverifiedInsertion` is the soft failure: the text may
// have arrived, but nothing showed it. Every other failure is an error of the
// domain "Quillo" with a code (1 empty text, 2 otherwise) and its message.
struct InsertionError {
    enum class Kind { platform, unverifiedInsertion };

    static constexpr std::string_view kDomain = "Quillo";
    static constexpr int kEmptyTextCode = 1;
    static constexpr int kInsertionFailedCode = 2;

    Kind kind = Kind::platform;
    int code = kInsertionFailedCode;
    std::string message;

    static InsertionError emptyText() { return {Kind::platform, kEmptyTextCode, "Text is empty."}; }
    static InsertionError failed(std::string message) { return {Kind::platform, kInsertionFailedCode, std::move(message)}; }
    static InsertionError unverified() { return {Kind::unverifiedInsertion, 0, {}}; }

    bool isUnverifiedInsertion() const { return kind == Kind::unverifiedInsertion; }
    // What the user is shown.
    std::string localizedDescription() const;

    friend bool operator==(const InsertionError &, const InsertionError &) = default;
};

// One paste, in milliseconds.
struct PasteboardInsertMetrics {
    double writeMs = 0;        // clearing and writing the clipboard
    double waitCommitMs = 0;   // waiting for its change counter
    double commandVPostMs = 0; // making and posting the paste keys
    double settleMs = 0;       // the configured delay before the restore
    double restoreMs = 0;      // scheduling the restore
    double totalMs = 0;
    // Clipboard types the snapshot of the user's clipboard left out (too big,
    // or no time left to read them); they are not restored.
    std::vector<std::string> snapshotSkippedTypes;
};

struct InsertionDiagnostics {
    bool hasAX = false;
    std::string insertionContext = "unknown";
    std::optional<std::string> focusBundleId;
    std::optional<std::int32_t> focusPid;
    std::optional<std::string> focusRole;
    bool beforeSnapshotCaptured = false;
    std::optional<double> beforeSnapshotReadMs;
    std::vector<std::string> beforeSnapshotReadErrors;
    std::optional<double> keyboardInsertMs;
    std::optional<double> pasteInsertMs;
    std::optional<double> pasteboardWriteMs;
    std::optional<double> pasteboardWaitCommitMs;
    std::optional<double> pasteboardCommandVPostMs;
    std::optional<double> pasteboardSettleMs;
    std::optional<double> pasteboardRestoreMs;
    std::vector<std::string> pasteboardSnapshotSkippedTypes;
    std::optional<std::string> verifyTrigger;
    std::optional<double> verifyTotalMs;
    std::optional<InsertionVerificationResult> verifyResult;
    std::vector<InsertionVerifyAttemptMetrics> verifyAttempts;
    double totalMs = 0;
    std::optional<std::string> outcome;
    std::optional<std::string> error;
};

} // namespace quillo::platform
