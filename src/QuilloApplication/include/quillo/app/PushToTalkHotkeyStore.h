#pragma once
// The pure decision core of the hotkey interaction: each event becomes a new
// state and the ordered effects its owner must run (timers, recordings,
// cancellations, log lines). No I/O, no clock, no timers of its own; one
// owner, main thread, one event at a time with its effects run before the next.
#include <vector>

#include "quillo/app/PushToTalkHotkeyConfig.h"
#include "quillo/app/PushToTalkHotkeyEffect.h"
#include "quillo/app/PushToTalkHotkeyEvent.h"
#include "quillo/app/PushToTalkHotkeyState.h"
#include "quillo/app/PushToTalkPhase.h"

namespace quillo::app {

class PushToTalkHotkeyStore {
public:
    using Phase = PushToTalkPhase;
    using State = PushToTalkHotkeyState;
    using Event = PushToTalkHotkeyEvent;
    using Effect = PushToTalkHotkeyEffect;
    using Config = PushToTalkHotkeyConfig;

    explicit PushToTalkHotkeyStore(State state = {}, Config config = {}) : m_state(std::move(state)), m_config(config) {}

    // Never fails; an event that does not apply leaves the state unchanged
    // and returns nothing or one log effect.
    std::vector<Effect> dispatch(const Event &event);

    const State &state() const { return m_state; }
    const Config &config() const { return m_config; }
    // Takes effect from the next event; the state is kept.
    void setConfig(Config config) { m_config = config; }

private:
    struct Handler;
    State m_state;
    Config m_config;
};

} // namespace quillo::app
