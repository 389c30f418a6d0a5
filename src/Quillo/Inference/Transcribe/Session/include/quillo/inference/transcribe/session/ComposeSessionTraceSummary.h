/*
 * A default summary describes a session in which nothing happened and which failed; whoever fills
 * it in raises only the steps that were reached.
 */
#pragma once
// How far one compose session's recognition got, fixed when the session ended.
// Plain value; any thread.
#include <cstdint>
#include <optional>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/VisibleTextSource.h"
#include "quillo/inference/transcribe/session/ComposeTerminalOutcome.h"

namespace quillo::inference::transcribe::session {

struct ComposeSessionTraceSummary {
    bool sessionStarted = false;
    bool wsConnected = false;
    bool firstAudioFrameSent = false;
    bool firstProviderEvent = false;
    bool firstASRText = false;
    bool firstVisibleText = false;
    // Stays none as long as no visible text has been recorded.
    app::VisibleTextSource firstVisibleTextSource = app::VisibleTextSource::none;
    bool firstVisibleTextAfterStop = false;
    bool endAudioCalled = false;
    bool finalTextDelivered = false;
    std::int64_t attemptCount = 0;
    // Empty means no capture input is known, which differs from any real input.
    std::optional<app::CaptureInput> captureInput;
    bool stopRequestedBeforeFirstAudio = false;
    // Starts as failure, so success has to be set explicitly.
    ComposeTerminalOutcome terminalOutcome = ComposeTerminalOutcome::failure;

    friend bool operator==(const ComposeSessionTraceSummary &, const ComposeSessionTraceSummary &) = default;
};

} // namespace quillo::inference::transcribe::session
