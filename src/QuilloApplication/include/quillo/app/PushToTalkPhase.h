#pragma once
// The phase of the push-to-talk state machine. `disabled` carries why.
#include <string>

#include "quillo/app/InteractionStructuralPhase.h"

namespace quillo::app {

struct PushToTalkPhase {
    enum class Kind { idle, hotkeyHeld, recording, composing, processing, composeProcessing, inserting, disabled };
    Kind kind = Kind::idle;
    std::string reason; // disabled only

    static PushToTalkPhase idle() { return {}; }
    static PushToTalkPhase hotkeyHeld() { return {Kind::hotkeyHeld, {}}; }
    static PushToTalkPhase recording() { return {Kind::recording, {}}; }
    static PushToTalkPhase composing() { return {Kind::composing, {}}; }
    static PushToTalkPhase processing() { return {Kind::processing, {}}; }
    static PushToTalkPhase composeProcessing() { return {Kind::composeProcessing, {}}; }
    static PushToTalkPhase inserting() { return {Kind::inserting, {}}; }
    static PushToTalkPhase disabled(std::string reason) { return {Kind::disabled, std::move(reason)}; }

    // Neither idle nor disabled.
    bool isCapturePhase() const { return kind != Kind::idle && kind != Kind::disabled; }
    InteractionStructuralPhase structuralPhase() const;
    // The case name; disabled is "disabled(<reason>)". Used by snapshots and
    // diagnostics.
    std::string text() const;
    // The case name; disabled is `disabled(reason: "<reason>")`. Used by the
    // machine's own log lines.
    std::string logText() const;

    friend bool operator==(const PushToTalkPhase &, const PushToTalkPhase &) = default;
};

} // namespace quillo::app
