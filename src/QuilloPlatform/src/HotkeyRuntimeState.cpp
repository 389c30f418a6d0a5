/*
 * Owns one event tap together with the hotkey it was started for, so that a caller can tell
 * whether that same hotkey is already being listened for.
 */
#include "quillo/platform/HotkeyRuntimeState.h"

#include <utility>

namespace quillo::platform {

bool HotkeyRuntimeState::isHotkeyListenerRunning(const ModifierHoldHotkey &hotkey) const
{
    return m_modifierHoldTap && m_modifierHoldTap->isRunning() && m_hotkeyListenerConfig &&
           *m_hotkeyListenerConfig == hotkey;
}

void HotkeyRuntimeState::startHotkeyListener(std::unique_ptr<ModifierHoldEventTap> tap, ModifierHoldHotkey hotkey)
{
    // The old tap stops before the new one starts, so they do not overlap.
    if (m_modifierHoldTap)
        m_modifierHoldTap->stop();
    m_modifierHoldTap = std::move(tap);
    if (m_modifierHoldTap)
        m_modifierHoldTap->start();
    m_hotkeyListenerConfig = std::move(hotkey);
}

void HotkeyRuntimeState::clear()
{
    if (m_modifierHoldTap)
        m_modifierHoldTap->stop();
    m_modifierHoldTap.reset();
    m_hotkeyListenerConfig.reset();
}

} // namespace quillo::platform
