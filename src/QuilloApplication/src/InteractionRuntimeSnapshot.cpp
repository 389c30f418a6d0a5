/*
 * Writes one interaction snapshot in two forms: a single line of key=value pairs and a JSON
 * object. Both carry the same fields under different key names and in a slightly different order.
 * Each list is written by hand, so a new field has to be added to both.
 */
#include "quillo/app/InteractionRuntimeSnapshot.h"

namespace quillo::app {
namespace {

// Spells the value out because std::to_string would turn a bool into 1 or 0.
std::string flag(bool value) { return value ? "true" : "false"; }

} // namespace

std::string InteractionRuntimeSnapshot::serialized() const
{
    std::string tasks;
    // Joins the kinds in container order, with a comma before each one but the first. Two kinds
    // "a" and "b" give "tasks=a,b", and no kinds leave the line ending in "tasks=".
    for (const auto &kind : activeTaskKinds) {
        if (!tasks.empty())
            tasks += ',';
        tasks += kind;
    }
    // hud_idle_safe comes before the two transcribing flags.
    return "hotkey_phase=" + hotkeyPhase.value_or("nil") + " hotkey_capture=" + flag(hotkeyIsCapturePhase) +
           " hotkey_sid=" + std::to_string(hotkeySessionID) + " hotkey_down=" + flag(hotkeyIsDown) +
           " ptt_sid=" + std::to_string(pushToTalkSessionID) + " compose_sid=" + std::to_string(composeSessionID) +
           " generation=" + std::to_string(generation) + " rec_recording=" + flag(recorderIsRecording) +
           " rec_streaming=" + flag(recorderIsStreaming) + " hud_phase=" + hudPhase.value_or("nil") +
           " hud_capture=" + flag(hudIsCapturePhase) + " hud_compose=" + flag(hudComposeSessionActive) +
           " hud_idle_safe=" + flag(hudIsIdleSafe) + " hud_transcribing_compose=" + flag(hudTranscribingComposeContext) +
           " hud_pending_rewrite=" + flag(hudTranscribingPendingRewrite) + " tasks=" + tasks;
}

nlohmann::json InteractionRuntimeSnapshot::payload() const
{
    // Both branches build a JSON value because the conditional operator needs a common type. A
    // missing phase keeps its key with null here, where serialized() prints "nil".
    auto optionalText = [](const std::optional<std::string> &text) {
        return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    };
    return {
        {"hotkeyPhase", optionalText(hotkeyPhase)},
        {"hotkeyIsCapturePhase", hotkeyIsCapturePhase},
        {"hotkeySessionID", hotkeySessionID},
        {"hotkeyIsDown", hotkeyIsDown},
        {"pushToTalkSessionID", pushToTalkSessionID},
        {"composeSessionID", composeSessionID},
        {"generation", generation},
        {"recorderIsRecording", recorderIsRecording},
        {"recorderIsStreaming", recorderIsStreaming},
        {"hudPhase", optionalText(hudPhase)},
        {"hudIsCapturePhase", hudIsCapturePhase},
        {"hudComposeSessionActive", hudComposeSessionActive},
        {"hudTranscribingComposeContext", hudTranscribingComposeContext},
        {"hudTranscribingPendingRewrite", hudTranscribingPendingRewrite},
        {"hudIsIdleSafe", hudIsIdleSafe},
        {"activeTaskKinds", activeTaskKinds},
    };
}

} // namespace quillo::app
