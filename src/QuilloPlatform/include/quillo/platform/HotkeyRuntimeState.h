#pragma once
// The one global listener of the process and the hotkey it was started for.
// At most one tap runs: starting a new listener stops the one before. Main
// thread only.
#include <memory>
#include <optional>

#include "quillo/platform/ModifierHoldEventTap.h"

namespace quillo::platform {

class HotkeyRuntimeState {
public:
    // True only when a tap is stored and runs, and it was started for a hotkey
    // equal to `hotkey` (same name and same trigger).
    bool isHotkeyListenerRunning(const ModifierHoldHotkey &hotkey) const;
    // Stops the stored tap, stores `tap` (new, not started), starts it and
    // stores `hotkey`. A tap whose start failed stays stored, not running.
    void startHotkeyListener(std::unique_ptr<ModifierHoldEventTap> tap, ModifierHoldHotkey hotkey);
    // Stops the stored tap and forgets it and its hotkey.
    void clear();

    ModifierHoldEventTap *modifierHoldTap() const { return m_modifierHoldTap.get(); }
    const std::optional<ModifierHoldHotkey> &hotkeyListenerConfig() const { return m_hotkeyListenerConfig; }

private:
    std::unique_ptr<ModifierHoldEventTap> m_modifierHoldTap;
    std::optional<ModifierHoldHotkey> m_hotkeyListenerConfig;
};

} // namespace quillo::platform
