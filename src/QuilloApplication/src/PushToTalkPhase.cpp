/*
 * Maps a phase to its coarser structural phase and to two kinds of text. Both texts share the case
 * names and differ only for disabled, which also shows its reason.
 */
#include "quillo/app/PushToTalkPhase.h"

namespace quillo::app {
namespace {

// There is no default label, so compilers that warn about unhandled enum cases can point out a new
// kind.
const char *caseName(PushToTalkPhase::Kind kind)
{
    switch (kind) {
    case PushToTalkPhase::Kind::idle:
        return "idle";
    case PushToTalkPhase::Kind::hotkeyHeld:
        return "hotkeyHeld";
    case PushToTalkPhase::Kind::recording:
        return "recording";
    case PushToTalkPhase::Kind::composing:
        return "composing";
    case PushToTalkPhase::Kind::processing:
        return "processing";
    case PushToTalkPhase::Kind::composeProcessing:
        return "composeProcessing";
    case PushToTalkPhase::Kind::inserting:
        return "inserting";
    case PushToTalkPhase::Kind::disabled:
        return "disabled";
    }
    return "idle";
}

} // namespace

// Several phases share a result: recording and composing are both capturing, and both processing
// kinds are processing.
InteractionStructuralPhase PushToTalkPhase::structuralPhase() const
{
    switch (kind) {
    case Kind::idle:
        return InteractionStructuralPhase::idle;
    case Kind::hotkeyHeld:
        return InteractionStructuralPhase::arming;
    case Kind::recording:
    case Kind::composing:
        return InteractionStructuralPhase::capturing;
    case Kind::processing:
    case Kind::composeProcessing:
        return InteractionStructuralPhase::processing;
    case Kind::inserting:
        return InteractionStructuralPhase::inserting;
    case Kind::disabled:
        return InteractionStructuralPhase::disabled;
    }
    return InteractionStructuralPhase::idle;
}

// The short form, for example disabled(not ready).
std::string PushToTalkPhase::text() const
{
    if (kind == Kind::disabled)
        return "disabled(" + reason + ")";
    return caseName(kind);
}

// The form the hotkey store puts in its log lines; it quotes the reason, as in disabled(reason:
// "not ready").
std::string PushToTalkPhase::logText() const
{
    if (kind == Kind::disabled)
        return "disabled(reason: \"" + reason + "\")";
    return caseName(kind);
}

} // namespace quillo::app
