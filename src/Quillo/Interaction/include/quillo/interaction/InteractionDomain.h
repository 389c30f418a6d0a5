#pragma once
// The dictation model's interaction bookkeeping in one place: the session
// state (active sessions, generation, focus, frozen policies), the running
// hotkey listener and the presentation tokens of delayed HUD work. Made once
// with the model; main thread only.
#include "quillo/app/InteractionPresentationState.h"
#include "quillo/app/InteractionSessionState.h"
#include "quillo/platform/HotkeyRuntimeState.h"

namespace quillo::interaction {

struct InteractionDomain {
    app::InteractionSessionState sessionState;
    platform::HotkeyRuntimeState hotkeyRuntimeState;
    app::InteractionPresentationState presentationState;
};

} // namespace quillo::interaction
