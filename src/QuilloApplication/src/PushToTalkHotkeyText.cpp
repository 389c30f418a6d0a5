/*
 * Renders hotkey events and effects as short one-line texts. eventText() and effectText() each
 * visit a variant with one lambda per alternative, so a new alternative without a lambda fails to
 * compile. Small helpers format flags, optional limits, progress and owners the same way
 * throughout. The texts are one-way: reasons and messages are inserted without escaping, so they
 * cannot be split reliably again.
 */
#include "quillo/app/PushToTalkHotkeyText.h"

#include <cstdint>
#include <optional>

#include "quillo/bridge/Overloaded.h"

namespace quillo::app {
namespace {

using std::to_string;

// Flags print as 1 or 0, so a first press reads isRepeat=0.
std::string flag(bool value) { return value ? "1" : "0"; }
// A missing compose limit means no limit, and the text says so instead of printing a number.
std::string composeMs(const std::optional<std::uint64_t> &ms) { return ms ? to_string(*ms) : "unlimited"; }

// Only the visibleText stage carries extra data, namely its source.
std::string progressText(const SessionProgress &progress)
{
    using Stage = SessionProgress::Stage;
    switch (progress.stage) {
    case Stage::none:
        return "none";
    case Stage::connected:
        return "connected";
    case Stage::firstAudioSent:
        return "firstAudioSent";
    case Stage::providerEvent:
        return "providerEvent";
    case Stage::visibleText:
        // The type prefix is a fixed part of the text, not derived from the enum. For the hud
        // source the result ends in VisibleTextSource.hud followed by the closing bracket.
        return "visibleText(source: QuilloApplication.VisibleTextSource." +
               std::string(rawValue(progress.visibleTextSource)) + ")";
    case Stage::finalized:
        return "finalized";
    }
    // Reached only by a value outside the enum, which reads as none.
    return "none";
}

// The session ID appears only when there is an owner, as in pushToTalk(sessionID: 7).
std::string ownerText(const CaptureOwner &owner)
{
    switch (owner.mode()) {
    case InteractionMode::pushToTalk:
        return "pushToTalk(sessionID: " + to_string(owner.ownerSessionID) + ")";
    case InteractionMode::compose:
        return "compose(sessionID: " + to_string(owner.ownerSessionID) + ")";
    case InteractionMode::none:
        return "none";
    }
    return "none";
}

} // namespace

// Builds the text from the event alone, without looking at the store's state. Absent optional
// parts are left out or shown as nil.
std::string eventText(const PushToTalkHotkeyEvent &event)
{
    using namespace hotkey_event;
    return std::visit(
        Overloaded{
            [](const HotkeyDown &e) {
                // Without policies, a press at 1000 gives hotkeyDown(nowMs=1000,isRepeat=0). The
                // watchdog limits are added if the event carries a policy; the interaction policy
                // is preferred and the capture policy is used only in its absence, so the limits
                // never appear twice.
                std::string text = "hotkeyDown(nowMs=" + to_string(e.nowMs) + ",isRepeat=" + flag(e.isRepeat);
                if (e.interactionPolicy)
                    text += ",pttWatchdogMs=" + to_string(e.interactionPolicy->pushToTalkWatchdogMs) +
                            ",composeWatchdogMs=" + composeMs(e.interactionPolicy->composeWatchdogMs);
                else if (e.capturePolicy)
                    text += ",pttWatchdogMs=" + to_string(e.capturePolicy->pushToTalkWatchdogMs()) +
                            ",composeWatchdogMs=" + composeMs(e.capturePolicy->composeWatchdogMs());
                // The closing bracket is added last because the policy part may or may not have
                // been appended.
                return text + ")";
            },
            [](const HotkeyUp &e) { return "hotkeyUp(nowMs=" + to_string(e.nowMs) + ")"; },
            [](const ComposeTapToggle &e) { return "composeTapToggle(nowMs=" + to_string(e.nowMs) + ")"; },
            [](const HoldThresholdElapsed &e) { return "holdThresholdElapsed(sid=" + to_string(e.sessionID) + ")"; },
            [](const Timeout &e) {
                return "timeout(sid=" + to_string(e.sessionID) + ",nowMs=" + to_string(e.nowMs) + ")";
            },
            [](const InferenceCompleted &e) { return "inferenceCompleted(nowMs=" + to_string(e.nowMs) + ")"; },
            [](const InteractionFinished &e) { return "interactionFinished(sid=" + to_string(e.sessionID) + ")"; },
            [](const SetCaptureOwner &e) { return "setCaptureOwner(" + ownerText(e.owner) + ")"; },
            [](const SetCaptureInput &e) {
                // Both branches are made std::string so that the conditional has one type and can
                // be joined to the literals.
                return "setCaptureInput(" + (e.input ? std::string(rawValue(*e.input)) : std::string("nil")) + ")";
            },
            [](const SetSessionProgress &e) { return "setSessionProgress(" + progressText(e.progress) + ")"; },
            [](const SetHasRecoverableTranscript &e) { return "setHasRecoverableTranscript(" + flag(e.value) + ")"; },
            [](const SetCueState &e) {
                // The three cue flags print in a fixed order, so two log lines can be compared
                // directly.
                return "setCueState(captureReady=" + flag(e.cueState.captureReady) +
                       ",readyPlayed=" + flag(e.cueState.readyPlayed) +
                       ",completionPlayed=" + flag(e.cueState.completionPlayed) + ")";
            },
            [](const SetHotkeyEnabled &e) { return "setHotkeyEnabled(" + flag(e.value) + ")"; },
            [](const SetCanStartInteraction &e) { return "setCanStartInteraction(" + flag(e.value) + ")"; },
            [](const CancelAll &e) { return "cancelAll(reason=" + e.reason + ")"; },
            [](const AppWillResignActive &) { return std::string("appWillResignActive"); },
        },
        event);
}

// The session ID comes first in every effect text except log, which has none. A delay or reason
// follows it after a comma.
std::string effectText(const PushToTalkHotkeyEffect &effect)
{
    using namespace hotkey_effect;
    // Shared by the effects that carry nothing but a session ID, for example stopRecording(7).
    auto one = [](const char *name, std::uint64_t sid) { return std::string(name) + "(" + to_string(sid) + ")"; };
    return std::visit(
        Overloaded{
            [](const ScheduleHoldThreshold &e) {
                // The second number is the delay in milliseconds, so (7,300) means session 7 and
                // 300 ms.
                return "scheduleHoldThreshold(" + to_string(e.sessionID) + "," + to_string(e.delayMs) + ")";
            },
            [&](const CancelHoldThreshold &e) { return one("cancelHoldThreshold", e.sessionID); },
            [](const ScheduleWatchdog &e) {
                // A watchdog without a limit prints as the largest 64-bit number, because the
                // store passes that value through as an ordinary delay.
                return "scheduleWatchdog(" + to_string(e.sessionID) + "," + to_string(e.delayMs) + ")";
            },
            [&](const CancelWatchdog &e) { return one("cancelWatchdog", e.sessionID); },
            [&](const BeginInteraction &e) { return one("beginInteraction", e.sessionID); },
            [&](const StartRecording &e) { return one("startRecording", e.sessionID); },
            [&](const StopRecording &e) { return one("stopRecording", e.sessionID); },
            [&](const BeginCompose &e) { return one("beginCompose", e.sessionID); },
            [&](const StopCompose &e) { return one("stopCompose", e.sessionID); },
            [](const CancelInteraction &e) {
                // The reason follows the ID unchanged, as in cancelInteraction(7,not ready).
                return "cancelInteraction(" + to_string(e.sessionID) + "," + e.reason + ")";
            },
            [](const CancelCompose &e) { return "cancelCompose(" + to_string(e.sessionID) + "," + e.reason + ")"; },
            [](const Log &e) { return "log(" + e.message + ")"; },
        },
        effect);
}

} // namespace quillo::app
