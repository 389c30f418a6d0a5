#pragma once
// The global listener on X11: XInput 2 raw key and button events of the master
// devices, selected on the root window over an X connection of its own and read
// on the main thread when its socket has data. Raw events are copies: every
// event still reaches the focused window unchanged. The trigger's keysyms are
// turned into this keyboard's keycodes at start. A start fails (and logs why)
// without an X11 display, without XInput 2, for Fn/Globe (no X11 key) and for
// a key this keyboard lacks. Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "quillo/platform/ModifierHoldEventTap.h"

namespace quillo::platform {

class X11ModifierHoldEventTap final : public ModifierHoldEventTap {
public:
    // `displayName` picks the X server; nothing means $DISPLAY.
    X11ModifierHoldEventTap(ModifierHoldHotkey hotkey, core::Logger &logger, Callback onDown, Callback onUp,
                            std::optional<std::string> displayName = std::nullopt);
    ~X11ModifierHoldEventTap() override;

    void start() override;
    void stop() override;

private:
    struct Connection;
    void readEvents();
    void readPendingEvents() override { readEvents(); }

    std::optional<std::string> m_displayName;
    std::unique_ptr<Connection> m_connection;
};

} // namespace quillo::platform
