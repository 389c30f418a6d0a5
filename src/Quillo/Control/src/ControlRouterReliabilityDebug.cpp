// The reliability diagnostics of the hotkey interaction: snapshot, event
// tape, reducer trace, replay, the debug simulator and one-shot faults. They
// answer like unknown routes unless QUILLO_DEBUG_RELIABILITY is 1, true or
// yes. The debug-trace setting does not open them: any local client may
// change settings, and the faults reach the live pipeline.
#include "quillo/control/ControlRouter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/bridge/Ascii.h"
#include "quillo/control/JsonRequestBody.h"
#include "quillo/control/ReliabilityDebugParsers.h"

namespace quillo::control {
namespace {

using nlohmann::json;

constexpr const char *kGateVariable = "QUILLO_DEBUG_RELIABILITY";

ControlResponse invalidBody()
{
    return ControlResponse::error("Invalid JSON body", 400);
}

// Points into the given object, which must outlive the result. A null pointer means the key is
// absent; a key holding JSON null still gives a valid pointer, so callers can tell the two apart.
const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "limit" as a signed decimal (optional sign, digits only); nothing when it
// is missing, malformed or overflows. Values beyond an int are clamped,
// which the store reads the same way (all items).
std::optional<int> limitOf(const QueryItems &queryItems)
{
    const auto it = queryItems.find("limit");
    if (it == queryItems.end())
        return std::nullopt;
    std::string_view text = it->second;
    bool negative = false;
    // At most one sign is taken off. "+5" leaves "5"; "-" leaves nothing and is refused below;
    // "--5" fails in the loop at its second sign.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying because signed overflow is undefined. With 922337203685477580
        // so far, a 7 still fits and gives exactly the 64-bit maximum, while an 8 lowers the bound
        // to 922337203685477579 and is refused.
        if (magnitude > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negating cannot overflow, as the magnitude is never above the 64-bit maximum.
    const std::int64_t value = negative ? -magnitude : magnitude;
    // 3000000000 becomes 2147483647, and -3000000000 becomes -2147483648. The template argument is
    // spelled out because the bounds are ints and the value is not.
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// Evaluated anew at the start of each reliability endpoint, before the body or query is looked at,
// so a closed gate gives the same answer for good and bad requests.
bool ControlRouter::isReliabilityDebugEnabled() const
{
    std::optional<std::string> value;
    // When a lookup function is set it replaces the process environment entirely: if it finds
    // nothing, `getenv` is not tried and the gate stays closed.
    if (m_environment) {
        value = m_environment(kGateVariable);
    } else if (const char *raw = std::getenv(kGateVariable)) {
        value = raw;
    }
    if (!value)
        return false;
    // Letter case does not matter, so "TRUE" and "Yes" open the gate. Nothing is trimmed and no
    // other word counts: " 1" and "on" leave it closed.
    const auto lowered = ascii::lowered(*value);
    return lowered == "1" || lowered == "true" || lowered == "yes";
}

ControlResponse ControlRouter::getReliabilitySnapshot() const
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    return ControlResponse::json(m_reliabilityStore.snapshotPayload());
}

// A malformed limit is not an error here; it reaches the store as no limit, just as a missing one
// does. The hotkey trace below treats it the same way.
ControlResponse ControlRouter::getReliabilityEvents(const QueryItems &queryItems) const
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    return ControlResponse::json({{"events", m_reliabilityStore.eventsPayload(limitOf(queryItems))}});
}

ControlResponse ControlRouter::getReliabilityHotkeyTrace(const QueryItems &queryItems) const
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    return ControlResponse::json({{"steps", m_reliabilityStore.hotkeyTracePayload(limitOf(queryItems))}});
}

// The whole list is parsed before the store sees any of it, so one bad event refuses the request
// and no partial replay takes place.
ControlResponse ControlRouter::replayReliabilityEvents(const Body &body) const
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    const auto object = parseJsonObject(body);
    if (!object)
        return invalidBody();
    const auto *events = member(*object, "events");
    // A missing member, one that is no array and an empty array share one message.
    if (!events || !events->is_array() || events->empty())
        return ControlResponse::error("Field 'events' is required and must be non-empty", 400);
    std::vector<app::PushToTalkHotkeyEvent> parsed;
    parsed.reserve(events->size());
    for (const auto &element : *events) {
        // Elements that are no objects are sorted out here, so the parser is handed objects only.
        auto event = element.is_object() ? parseHotkeyEvent(element) : std::nullopt;
        if (!event)
            return ControlResponse::error("Invalid event payload in 'events'", 400);
        parsed.push_back(std::move(*event));
    }
    // The parser gets a null pointer when "config" is absent. There is no refusal on this path: a
    // config alone never leads to a 400 here.
    const auto config = parseHotkeyStoreConfig(member(*object, "config"));
    return ControlResponse::json(m_reliabilityStore.replay(config, parsed));
}

ControlResponse ControlRouter::injectReliabilityEvent(const Body &body)
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    const auto object = parseJsonObject(body);
    if (!object)
        return invalidBody();
    // The comparison holds only for an optional that contains true, so absent and false both skip
    // the reset. The reset comes before the injection so that the event meets the fresh simulator,
    // and it stands even if the event is then refused. "config" is read only together with a
    // reset.
    if (boolMember(*object, "resetSimulator") == true)
        m_reliabilityStore.resetDebugSimulator(parseHotkeyStoreConfig(member(*object, "config")));
    const auto *eventObject = objectMember(*object, "event");
    // A missing event and one the parser refuses both end in the same 400.
    const auto event = eventObject ? parseHotkeyEvent(*eventObject) : std::nullopt;
    if (!event)
        return ControlResponse::error("Field 'event' is required", 400);
    return ControlResponse::json(m_reliabilityStore.injectDebugEvent(*event));
}

ControlResponse ControlRouter::getReliabilityFaults() const
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    return ControlResponse::json(m_reliabilityStore.faultsPayload());
}

// Everything is parsed before the single `configureFaults` call, so a refused request changes no
// fault.
ControlResponse ControlRouter::configureReliabilityFaults(const Body &body)
{
    if (!isReliabilityDebugEnabled())
        return ControlResponse::notFound();
    const auto object = parseJsonObject(body);
    if (!object)
        return invalidBody();
    const bool clear = boolMember(*object, "clear").value_or(false);
    // The raw member is kept beside the parsed result to tell absent from malformed. Absent is
    // accepted and passed on as the parser returns it; present but not parsed is a 400.
    const auto *dropMember = member(*object, "dropNextEffects");
    const auto drop = parseFaultEffects(dropMember);
    if (dropMember && !drop)
        return ControlResponse::error("Field 'dropNextEffects' must be an array of known effect names", 400);
    // The recording fault is passed on as an optional, so the store can tell "not mentioned" from
    // false, whereas a missing "clear" has already become false.
    return ControlResponse::json(
        m_reliabilityStore.configureFaults(clear, drop, boolMember(*object, "failNextRecordingStart")));
}

} // namespace quillo::control
