#pragma once
// The milestones of one compose session as it runs. The interaction
// coordinator owns one per compose session, changes it only through the five
// notes below and turns it into a summary when the session ends. Plain value;
// main thread by convention, but nothing here is shared.
#include <cstdint>
#include <optional>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/VisibleTextSource.h"
#include "quillo/inference/transcribe/session/RecognitionSessionVocabulary.h"
#include "quillo/inference/transcribe/session/ComposeSessionTraceSummary.h"
#include "quillo/inference/transcribe/session/ComposeTerminalOutcome.h"

namespace quillo::inference::transcribe::session {

struct ComposeSessionTraceSummaryBuilder {
    bool sessionStarted = false;
    bool wsConnected = false;
    bool firstAudioFrameSent = false;
    bool firstProviderEvent = false;
    bool firstASRText = false;
    bool firstVisibleText = false;
    app::VisibleTextSource firstVisibleTextSource = app::VisibleTextSource::none;
    bool firstVisibleTextAfterStop = false;
    bool endAudioCalled = false;
    bool finalTextDelivered = false;
    std::int64_t attemptCount = 0;
    std::optional<app::CaptureInput> captureInput;
    bool stopRequestedBeforeFirstAudio = false;
    std::optional<ComposeTerminalOutcome> terminalOutcome;
    std::int64_t sessionStartCount = 0;
    bool stopRequested = false;

    // A lifecycle event of the session's recognition.
    void noteLifecycleEvent(RecognitionSessionLifecycleEventName event);
    // Text shown to the user; only the first one fixes source and timing, but
    // every complete result marks the final text as delivered.
    void noteVisibleText(app::VisibleTextSource source);
    // A provider attempt with its index and capture input.
    void noteAttempt(std::int64_t attemptIndex, app::CaptureInput input);
    // The user stopped the compose recording.
    void noteStopRequested();
    // How the interaction ended; a later note replaces an earlier one.
    void noteTerminalOutcome(ComposeTerminalOutcome outcome);

    // The first fourteen fields; no outcome noted reads as failure.
    ComposeSessionTraceSummary makeSummary() const;

    friend bool operator==(const ComposeSessionTraceSummaryBuilder &, const ComposeSessionTraceSummaryBuilder &) = default;
};

} // namespace quillo::inference::transcribe::session
