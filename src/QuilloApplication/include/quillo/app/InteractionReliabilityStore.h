#pragma once
// The process's reliability diagnostics of the hotkey interaction: the event
// tape, the last state-machine steps as text, a debug simulator that only the
// control API drives, one-shot fault injections and replays of event lists.
// Payloads are dictionaries the control API encodes. Main thread only.
// Who may change faults is the control API's concern, not this store's.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/app/InteractionEventTape.h"
#include "quillo/app/PushToTalkHotkeyStore.h"
#include "quillo/app/WallClock.h"

namespace quillo::app {

class InteractionReliabilityStore {
public:
    enum class HotkeyEffectFaultKind { startRecording, stopRecording, beginCompose, stopCompose };

    struct HotkeyReducerStep {
        std::uint64_t id = 0;
        std::uint64_t timestampMs = 0;
        std::string previousPhase; // phase text
        std::string nextPhase;
        std::uint64_t previousSessionID = 0;
        std::uint64_t nextSessionID = 0;
        std::string event; // event text
        std::vector<std::string> effects; // effect texts, in order
    };

    static constexpr std::size_t kHotkeyStepCapacity = 1200;

    // The configuration of the simulator and the default of replay: a 120 ms
    // hold threshold, the rest the machine's defaults.
    static PushToTalkHotkeyConfig simulatorConfig();

    // The clock must outlive the store.
    explicit InteractionReliabilityStore(const WallClock &clock);

    // The process-wide instance, on the system clock.
    static InteractionReliabilityStore &shared();

    InteractionEventTape &tape() { return m_tape; }
    const InteractionEventTape &tape() const { return m_tape; }

    void recordHotkeyReducerStep(const PushToTalkHotkeyState &previous, const PushToTalkHotkeyEvent &event,
                                 const std::vector<PushToTalkHotkeyEffect> &effects, const PushToTalkHotkeyState &next);
    const std::deque<HotkeyReducerStep> &hotkeySteps() const { return m_hotkeySteps; }

    nlohmann::json snapshotPayload() const;
    nlohmann::json eventsPayload(std::optional<int> limit = std::nullopt) const;
    nlohmann::json hotkeyTracePayload(std::optional<int> limit = std::nullopt) const;

    // Clears first when asked, then adds the kinds, then stores the flag when
    // given. Returns the faults payload.
    nlohmann::json configureFaults(bool clear, const std::optional<std::vector<HotkeyEffectFaultKind>> &dropNextEffects,
                                   std::optional<bool> failNextRecordingStart);
    nlohmann::json faultsPayload() const;

    void resetDebugSimulator(std::optional<PushToTalkHotkeyConfig> config = std::nullopt);
    // Feeds the simulator; none of the effects is carried out.
    nlohmann::json injectDebugEvent(const PushToTalkHotkeyEvent &event);
    // Runs the events through a fresh machine; the store is left untouched.
    nlohmann::json replay(std::optional<PushToTalkHotkeyConfig> config,
                          const std::vector<PushToTalkHotkeyEvent> &events) const;

    // Read by the control API and consumed (read and reset) by the
    // coordinator and the orchestrator.
    std::set<HotkeyEffectFaultKind> dropNextHotkeyEffects;
    bool failNextRecordingStart = false;

private:
    const WallClock &m_clock;
    InteractionEventTape m_tape;
    std::size_t m_hotkeyStepCapacity = kHotkeyStepCapacity;
    std::uint64_t m_nextHotkeyStepID = 0;
    std::deque<HotkeyReducerStep> m_hotkeySteps;
    PushToTalkHotkeyStore m_debugSimulator;
};

std::string_view rawValue(InteractionReliabilityStore::HotkeyEffectFaultKind kind);
std::optional<InteractionReliabilityStore::HotkeyEffectFaultKind> hotkeyEffectFaultKindFromRawValue(std::string_view text);
inline constexpr InteractionReliabilityStore::HotkeyEffectFaultKind kAllHotkeyEffectFaultKinds[] = {
    InteractionReliabilityStore::HotkeyEffectFaultKind::startRecording,
    InteractionReliabilityStore::HotkeyEffectFaultKind::stopRecording,
    InteractionReliabilityStore::HotkeyEffectFaultKind::beginCompose,
    InteractionReliabilityStore::HotkeyEffectFaultKind::stopCompose,
};

} // namespace quillo::app
