/*
 * Collects interaction diagnostics and hands them out as JSON: the event tape, a bounded trace of
 * hotkey reducer steps, and the faults armed for testing. It also owns a debug hotkey simulator,
 * which injectDebugEvent() drives and resetDebugSimulator() replaces. replay() runs on a machine
 * of its own, so it disturbs neither the simulator nor the trace. shared() gives the process-wide
 * instance, while the constructor accepts another clock.
 */
#include "quillo/app/InteractionReliabilityStore.h"

#include <algorithm>

#include "quillo/app/PushToTalkHotkeyText.h"

namespace quillo::app {
namespace {

using json = nlohmann::json;

// The anomaly key is written even when there is none, with null as its value, so readers find the
// same keys in each event.
json eventPayload(const InteractionEventTape::Event &event)
{
    return {{"id", event.id},
            {"timestampMs", event.timestampMs},
            {"tag", event.tag},
            {"anomaly", event.anomaly ? json(*event.anomaly) : json(nullptr)},
            {"snapshot", event.snapshot.payload()}};
}

json machineState(const PushToTalkHotkeyState &state)
{
    return {{"phase", state.phase.text()},
            {"sessionID", state.sessionID},
            {"hotkeyIsDown", state.hotkeyIsDown},
            {"hotkeyEnabled", state.hotkeyEnabled},
            {"canStartInteraction", state.canStartInteraction}};
}

std::vector<std::string> effectTexts(const std::vector<PushToTalkHotkeyEffect> &effects)
{
    std::vector<std::string> texts;
    texts.reserve(effects.size());
    for (const auto &effect : effects)
        texts.push_back(effectText(effect));
    return texts;
}

} // namespace

std::string_view rawValue(InteractionReliabilityStore::HotkeyEffectFaultKind kind)
{
    using K = InteractionReliabilityStore::HotkeyEffectFaultKind;
    switch (kind) {
    case K::startRecording:
        return "startRecording";
    case K::stopRecording:
        return "stopRecording";
    case K::beginCompose:
        return "beginCompose";
    case K::stopCompose:
        return "stopCompose";
    }
    // Reached only if kind holds a value outside the enumerators.
    return "startRecording";
}

std::optional<InteractionReliabilityStore::HotkeyEffectFaultKind> hotkeyEffectFaultKindFromRawValue(std::string_view text)
{
    for (auto kind : kAllHotkeyEffectFaultKinds)
        if (rawValue(kind) == text)
            return kind;
    return std::nullopt;
}

// Sets the hold threshold to 120 ms and leaves the other settings at their defaults. The
// constructor, resetDebugSimulator() and replay() share it, so runs without an explicit config are
// comparable.
PushToTalkHotkeyConfig InteractionReliabilityStore::simulatorConfig()
{
    PushToTalkHotkeyConfig config;
    config.holdThresholdMs = 120;
    return config;
}

// The store and its tape read the same clock, so step and event timestamps can be compared. The
// clock is held by reference and must outlive the store.
InteractionReliabilityStore::InteractionReliabilityStore(const WallClock &clock)
    : m_clock(clock), m_tape(clock), m_debugSimulator({}, simulatorConfig())
{
}

InteractionReliabilityStore &InteractionReliabilityStore::shared()
{
    // The clock is declared before the store that refers to it. Statics are destroyed in reverse
    // order, so the clock is still there while the store is being destroyed.
    static const SystemWallClock clock;
    static InteractionReliabilityStore store(clock);
    return store;
}

// Records a transition that the caller has already made; nothing is dispatched here. Phases, event
// and effects are stored as text.
void InteractionReliabilityStore::recordHotkeyReducerStep(const PushToTalkHotkeyState &previous,
                                                          const PushToTalkHotkeyEvent &event,
                                                          const std::vector<PushToTalkHotkeyEffect> &effects,
                                                          const PushToTalkHotkeyState &next)
{
    m_hotkeySteps.push_back({++m_nextHotkeyStepID, m_clock.nowMs(), previous.phase.text(), next.phase.text(),
                             previous.sessionID, next.sessionID, eventText(event), effectTexts(effects)});
    // IDs keep rising when old steps are dropped, so a trace that starts at ID 41 has lost the
    // steps before it.
    while (m_hotkeySteps.size() > m_hotkeyStepCapacity)
        m_hotkeySteps.pop_front();
}

json InteractionReliabilityStore::faultsPayload() const
{
    std::vector<std::string> kinds;
    for (auto kind : dropNextHotkeyEffects)
        kinds.emplace_back(rawValue(kind));
    // Sorting by name makes the output independent of the order in which the container yields the
    // faults.
    std::sort(kinds.begin(), kinds.end());
    return {{"dropNextEffects", kinds}, {"failNextRecordingStart", failNextRecordingStart}};
}

json InteractionReliabilityStore::snapshotPayload() const
{
    // newest is null while the tape is empty. hasSnapshot is then false and snapshot is null, but
    // the simulator state and the faults are still reported.
    const auto *newest = m_tape.newest();
    const auto &sim = m_debugSimulator.state();
    return {{"hasSnapshot", newest != nullptr},
            {"snapshot", newest ? newest->snapshot.payload() : json(nullptr)},
            {"simulatorState", {{"phase", sim.phase.text()}, {"sessionID", sim.sessionID}, {"hotkeyIsDown", sim.hotkeyIsDown}}},
            {"faults", faultsPayload()}};
}

json InteractionReliabilityStore::eventsPayload(std::optional<int> limit) const
{
    // Starts as an explicit array, so an empty tape gives [] and not null.
    json list = json::array();
    for (const auto &event : m_tape.allEvents(limit))
        list.push_back(eventPayload(event));
    return list;
}

json InteractionReliabilityStore::hotkeyTracePayload(std::optional<int> limit) const
{
    // The limit follows the same rule as InteractionEventTape::allEvents(). With 10 steps and a
    // limit of 3, the eighth to the tenth are listed, oldest first.
    auto first = m_hotkeySteps.begin();
    if (limit && *limit >= 1 && static_cast<std::size_t>(*limit) < m_hotkeySteps.size())
        first = m_hotkeySteps.end() - *limit;
    json list = json::array();
    for (auto it = first; it != m_hotkeySteps.end(); ++it)
        list.push_back({{"id", it->id},
                        {"timestampMs", it->timestampMs},
                        {"previousPhase", it->previousPhase},
                        {"nextPhase", it->nextPhase},
                        {"previousSessionID", it->previousSessionID},
                        {"nextSessionID", it->nextSessionID},
                        {"event", it->event},
                        {"effects", it->effects}});
    return list;
}

json InteractionReliabilityStore::configureFaults(bool clear,
                                                  const std::optional<std::vector<HotkeyEffectFaultKind>> &dropNextEffects,
                                                  std::optional<bool> failNext)
{
    // Clearing comes first, so one call can drop the old faults and arm new ones. If stopCompose
    // is armed, a call with clear set and startRecording in the list leaves just startRecording.
    if (clear) {
        dropNextHotkeyEffects.clear();
        failNextRecordingStart = false;
    }
    // The list is added to the faults already armed. Without clear, this method cannot disarm a
    // dropped effect.
    if (dropNextEffects)
        dropNextHotkeyEffects.insert(dropNextEffects->begin(), dropNextEffects->end());
    // An absent value keeps the current flag, while an explicit false disarms it.
    if (failNext)
        failNextRecordingStart = *failNext;
    return faultsPayload();
}

void InteractionReliabilityStore::resetDebugSimulator(std::optional<PushToTalkHotkeyConfig> config)
{
    // Replaces the whole machine, so state from earlier injected events is gone as well as the old
    // config.
    m_debugSimulator = PushToTalkHotkeyStore({}, config.value_or(simulatorConfig()));
}

json InteractionReliabilityStore::injectDebugEvent(const PushToTalkHotkeyEvent &event)
{
    // The dispatch has its own statement so that it has finished before the state is read for the
    // reply.
    const auto effects = m_debugSimulator.dispatch(event);
    return {{"event", eventText(event)}, {"effects", effectTexts(effects)}, {"state", machineState(m_debugSimulator.state())}};
}

json InteractionReliabilityStore::replay(std::optional<PushToTalkHotkeyConfig> config,
                                         const std::vector<PushToTalkHotkeyEvent> &events) const
{
    // A fresh machine for each call makes the trace depend only on the config and the events
    // passed in.
    PushToTalkHotkeyStore machine({}, config.value_or(simulatorConfig()));
    std::vector<std::string> trace;
    for (const auto &event : events) {
        // Dispatching comes before the trace line is built, so the phase and sid in that line are
        // those after the event.
        const auto effects = effectTexts(machine.dispatch(event));
        std::string joined;
        for (const auto &text : effects) {
            if (!joined.empty())
                joined += '|';
            joined += text;
        }
        // An event without effects ends in "effects=[]", and two effects are separated by a '|'.
        trace.push_back("event=" + eventText(event) + " phase=" + machine.state().phase.text() +
                        " sid=" + std::to_string(machine.state().sessionID) + " effects=[" + joined + "]");
    }
    return {{"trace", trace}, {"finalState", machineState(machine.state())}};
}

} // namespace quillo::app
