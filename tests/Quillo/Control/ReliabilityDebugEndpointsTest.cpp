// The reliability diagnostics through the router: the environment gate, the
// tape and trace reads with their limit, replay, the debug simulator and the
// one-shot faults, and the readers of their request members.
#include <gtest/gtest.h>

#include <map>

#include "RouterHarness.h"
#include "quillo/app/PushToTalkHotkeyText.h"
#include "quillo/control/ReliabilityDebugParsers.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;
using FaultKind = app::InteractionReliabilityStore::HotkeyEffectFaultKind;
namespace ev = app::hotkey_event;

namespace {

// Passing no body sends nullopt, which the router can tell apart from an empty string. Waiting for
// the reply here lets the tests compare whole ControlResponse values directly.
ControlResponse handle(RouterHarness &h, std::string method, std::string path, ControlRouter::Body body = std::nullopt)
{
    return RouterHarness::await(h.router.handle(std::move(method), std::move(path), std::move(body)));
}

// Swaps the router's environment lookup for one that knows a single variable, so the process
// environment is left alone. The value is captured by copy because the lookup outlives this call;
// nullopt stands for an unset variable, which is not the same as an empty one.
void setGate(RouterHarness &h, std::optional<std::string> value)
{
    h.router.setEnvironmentLookup([value](const std::string &name) -> std::optional<std::string> {
        return name == "QUILLO_DEBUG_RELIABILITY" ? value : std::nullopt;
    });
}

// The base harness, and with it the router, is complete before the constructor body runs, so the
// gate can be opened there.
struct DebugHarness : RouterHarness {
    DebugHarness() { setGate(*this, "1"); }
};

// Malformed text throws, so a slip in an expected literal fails the test. Comparing parsed values
// also ignores member order and spacing.
json parsed(const char *text)
{
    return json::parse(text);
}

// --- the gate ---

TEST(ReliabilityDebugGate, ReadsTheVariableLowerCased)
{
    // The whole value has to match once lower-cased: "Yes" and "TRUE" open the gate, while " true"
    // with its space and "yes!" do not. Unset and empty are separate keys, and both mean closed.
    const std::map<std::optional<std::string>, bool> cases = {
        {std::nullopt, false}, {"1", true},  {"true", true},   {"TRUE", true}, {"Yes", true},
        {"yes", true},         {"2", false}, {"on", false},    {"", false},    {" true", false},
        {"0", false},          {"false", false}, {"yes!", false},
    };
    for (const auto &[value, enabled] : cases) {
        // Each value gets a router of its own, so no earlier case can affect the result.
        RouterHarness h;
        setGate(h, value);
        EXPECT_EQ(h.router.isReliabilityDebugEnabled(), enabled) << value.value_or("<unset>");
    }
}

// Both the closed-gate and the open-gate test walk this table, so a debug route missing from it is
// covered by neither. The events entry carries a query to show that the gate applies to such paths
// too.
const std::vector<std::pair<const char *, const char *>> kDebugRoutes = {
    {"GET", "/api/debug/reliability/snapshot"},      {"GET", "/api/debug/reliability/events?limit=1"},
    {"GET", "/api/debug/reliability/hotkey-trace"},  {"POST", "/api/debug/reliability/replay"},
    {"POST", "/api/debug/reliability/inject"},       {"GET", "/api/debug/reliability/faults"},
    {"POST", "/api/debug/reliability/faults"},
};

TEST(ReliabilityDebugGate, ClosedRoutesAnswerNotFoundWhateverTheBody)
{
    RouterHarness h;
    setGate(h, std::nullopt);
    // The three bodies tell whether the gate comes before the body is read. If it came after, the
    // unparsable one could answer 400 in place of 404, and the valid one could arm a fault, which
    // the check after the loop would find.
    for (const auto &[method, path] : kDebugRoutes) {
        for (const ControlRouter::Body &body : {ControlRouter::Body(), ControlRouter::Body("{not json"),
                                                ControlRouter::Body(R"({"dropNextEffects":["startRecording"]})")}) {
            EXPECT_EQ(handle(h, method, path, body), ControlResponse::notFound()) << method << ' ' << path;
        }
    }
    EXPECT_TRUE(h.reliability.dropNextHotkeyEffects.empty());
}

TEST(ReliabilityDebugGate, DebugTraceSettingDoesNotOpenTheRoutes)
{
    // Any local client may change settings; the faults reach the live pipeline.
    RouterHarness h;
    // The variable stays unset, so the setting is the one thing that could open the routes. The
    // two assertions that follow prove the setting took effect; without them a 404 would show
    // nothing.
    setGate(h, std::nullopt);
    ASSERT_EQ(handle(h, "PUT", "/api/settings", R"({"diagnostics":{"debugTraceEnabled":true}})").status, 200);
    ASSERT_TRUE(h.settings.debugTraceEnabled());
    EXPECT_EQ(handle(h, "POST", "/api/debug/reliability/faults", R"({"failNextRecordingStart":true})"),
              ControlResponse::notFound());
    // The status alone is not enough: a handler that stored the fault and then answered 404 would
    // pass the check above.
    EXPECT_FALSE(h.reliability.failNextRecordingStart);
}

TEST(ReliabilityDebugGate, OpenRoutesAnswerAndTheGateIsReadOnEveryRequest)
{
    RouterHarness h;
    setGate(h, "yes");
    for (const auto &[method, path] : kDebugRoutes) {
        // POST routes get an unfinished JSON text, so they are reached but have nothing valid to
        // act on. The method is wrapped in a std::string because comparing two const char pointers
        // would compare addresses.
        const auto reply = handle(h, method, path, std::string(method) == "POST" ? "{" : "");
        EXPECT_NE(reply.status, 404) << method << ' ' << path;
    }
    // The same router is used again with the variable changed, so a gate value remembered from the
    // first requests would leave the route open and fail here.
    setGate(h, "no");
    EXPECT_EQ(handle(h, "GET", "/api/debug/reliability/faults"), ControlResponse::notFound());
}

// --- snapshot, events and trace ---

TEST(ReliabilityDebugReads, SnapshotOfAnEmptyTapeAndThenOfTheNewestEvent)
{
    DebugHarness h;
    const auto empty = bodyOf(handle(h, "GET", "/api/debug/reliability/snapshot"));
    EXPECT_EQ(empty.at("hasSnapshot"), false);
    // The member has to be present and null: at() throws when the key is absent.
    EXPECT_TRUE(empty.at("snapshot").is_null());
    EXPECT_EQ(empty.at("simulatorState"), parsed(R"({"phase":"idle","sessionID":0,"hotkeyIsDown":false})"));
    EXPECT_EQ(empty.at("faults"), parsed(R"({"dropNextEffects":[],"failNextRecordingStart":false})"));

    app::InteractionRuntimeSnapshot snapshot;
    snapshot.generation = 7;
    // The two events carry different snapshots, a default one and one with generation 7, so the
    // comparison below can tell the newest event from the oldest.
    h.reliability.tape().record("first", std::nullopt, {});
    h.reliability.tape().record("second", "stuck", snapshot);
    const auto full = bodyOf(handle(h, "GET", "/api/debug/reliability/snapshot"));
    EXPECT_EQ(full.at("hasSnapshot"), true);
    EXPECT_EQ(full.at("snapshot"), snapshot.payload());
    // The previous check uses payload() on both sides and would not notice a member lost or added
    // there; the fixed count does.
    EXPECT_EQ(full.at("snapshot").size(), 16u);
}

// Keeps the order of the reply, so callers check both which events were chosen and how they are
// sorted. A missing or non-text tag throws.
std::vector<std::string> eventTags(const ControlResponse &reply)
{
    std::vector<std::string> tags;
    const auto body = bodyOf(reply);
    for (const auto &event : body.at("events"))
        tags.push_back(event.at("tag"));
    return tags;
}

TEST(ReliabilityDebugReads, EventLimitFromTheQuery)
{
    DebugHarness h;
    for (const char *tag : {"a", "b", "c"})
        h.reliability.tape().record(tag, std::nullopt, {});
    const std::vector<std::string> all = {"a", "b", "c"};
    // A limit that is absent, zero, negative, too large for an integer or followed by other
    // characters gives the whole tape, not an error. A usable one keeps the newest events, still
    // oldest first: 2 of a, b, c gives b, c. The plus sign is read as a sign and not as a space,
    // %32 is decoded to 2, and of two limits the last one counts.
    const std::vector<std::pair<const char *, std::vector<std::string>>> cases = {
        {"", all},
        {"?limit=0", all},
        {"?limit=-3", all},
        {"?limit=abc", all},
        {"?limit=", all},
        {"?limit=5", all},
        {"?limit=3", all},
        {"?limit=99999999999999999999", all},
        {"?limit=2x", all},
        {"?limit=+2", {"b", "c"}},
        {"?limit=1", {"c"}},
        {"?limit=%32", {"b", "c"}},
        {"?limit=1&limit=2", {"b", "c"}},
    };
    for (const auto &[query, tags] : cases) {
        const auto reply = handle(h, "GET", std::string("/api/debug/reliability/events") + query);
        // An assertion, because reading the events of an error reply would throw and hide which
        // query failed.
        ASSERT_EQ(reply.status, 200) << query;
        EXPECT_EQ(eventTags(reply), tags) << query;
    }
    const auto event = bodyOf(handle(h, "GET", "/api/debug/reliability/events?limit=1")).at("events").at(0);
    // Ids belong to the recorded events and are not renumbered for a reply: the third event keeps
    // id 3 even when it is the only one returned.
    EXPECT_EQ(event.at("id"), 3);
    EXPECT_EQ(event.at("timestampMs"), 1'700'000'000'000);
    EXPECT_TRUE(event.at("anomaly").is_null());
}

TEST(ReliabilityDebugReads, HotkeyTraceWithLimit)
{
    DebugHarness h;
    app::PushToTalkHotkeyState before;
    app::PushToTalkHotkeyState after;
    after.sessionID = 1;
    // The three steps share the same states and differ in their event times, so the ids below are
    // what tells them apart.
    for (std::uint64_t now : {1000, 2000, 3000})
        h.reliability.recordHotkeyReducerStep(before, ev::HotkeyUp{now}, {}, after);

    const auto all = bodyOf(handle(h, "GET", "/api/debug/reliability/hotkey-trace")).at("steps");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at(0).at("previousPhase"), "idle");
    EXPECT_EQ(all.at(0).at("nextSessionID"), 1);
    EXPECT_EQ(all.at(0).at("effects"), json::array());
    // The limit follows the same reading as for events: "+2" of three steps leaves ids 2 and 3, in
    // recording order.
    const auto newest = bodyOf(handle(h, "GET", "/api/debug/reliability/hotkey-trace?limit=+2")).at("steps");
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest.at(0).at("id"), 2);
    EXPECT_EQ(newest.at(1).at("id"), 3);
}

// --- replay and inject ---

struct RefusalCase {
    // Used as the suffix of the generated test name, so it must be unique and hold letters, digits
    // and underscores only.
    const char *name;
    const char *path;
    const char *body; // nullptr: no body
    const char *error;
};

class ReliabilityDebugRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReliabilityDebugRefusals, AnswerBadRequestAndChangeNothing)
{
    DebugHarness h;
    // Arming a fault first gives a request something to destroy. FaultsWithNullDrop sends
    // "clear":true beside an invalid list, and the list has to be refused before the clearing is
    // done. The snapshot is taken after this line so that it describes the armed store.
    h.reliability.dropNextHotkeyEffects.insert(FaultKind::stopCompose);
    const auto before = h.reliability.snapshotPayload();
    const auto &c = GetParam();
    const auto reply =
        handle(h, "POST", c.path, c.body ? ControlRouter::Body(c.body) : ControlRouter::Body());
    EXPECT_EQ(reply, ControlResponse::error(c.error, 400));
    EXPECT_EQ(h.reliability.snapshotPayload(), before);
}

constexpr const char *kReplay = "/api/debug/reliability/replay";
constexpr const char *kInject = "/api/debug/reliability/inject";
constexpr const char *kFaults = "/api/debug/reliability/faults";
// Covers an absent body, malformed JSON and well-formed JSON whose top level is not an object,
// such as "[]".
constexpr const char *kInvalidBody = "Invalid JSON body";
// An "events" member of another type counts as missing, so an object in place of the array gets
// this text and not the one for a bad event.
constexpr const char *kNoEvents = "Field 'events' is required and must be non-empty";
// One unreadable event refuses the whole list, even when those before it are good, as in
// ReplayWithUnknownType.
constexpr const char *kBadEvent = "Invalid event payload in 'events'";
// Also the answer when an event is given but cannot be read, for example interactionFinished
// without a session.
constexpr const char *kNoEvent = "Field 'event' is required";
constexpr const char *kBadDrop = "Field 'dropNextEffects' must be an array of known effect names";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReliabilityDebugRefusals,
    ::testing::Values(
        RefusalCase{"ReplayWithoutBody", kReplay, nullptr, kInvalidBody},
        RefusalCase{"ReplayOfArray", kReplay, "[]", kInvalidBody},
        RefusalCase{"ReplayOfBadJson", kReplay, "{\"events\":", kInvalidBody},
        RefusalCase{"ReplayWithoutEvents", kReplay, "{}", kNoEvents},
        RefusalCase{"ReplayWithEmptyEvents", kReplay, R"({"events":[]})", kNoEvents},
        RefusalCase{"ReplayWithEventsObject", kReplay, R"({"events":{"type":"hotkeyUp"}})", kNoEvents},
        RefusalCase{"ReplayWithUnknownType", kReplay, R"({"events":[{"type":"hotkeyUp"},{"type":"nope"}]})", kBadEvent},
        RefusalCase{"ReplayWithNonObject", kReplay, R"({"events":["hotkeyUp"]})", kBadEvent},
        RefusalCase{"ReplayWithTimeoutWithoutNow", kReplay, R"({"events":[{"type":"timeout","sessionID":1}]})", kBadEvent},
        RefusalCase{"InjectWithoutBody", kInject, nullptr, kInvalidBody},
        RefusalCase{"InjectWithoutEvent", kInject, "{}", kNoEvent},
        RefusalCase{"InjectWithEventText", kInject, R"({"event":"hotkeyDown"})", kNoEvent},
        RefusalCase{"InjectWithSessionlessEvent", kInject, R"({"event":{"type":"interactionFinished"}})", kNoEvent},
        RefusalCase{"FaultsWithoutBody", kFaults, nullptr, kInvalidBody},
        RefusalCase{"FaultsWithNullDrop", kFaults, R"({"clear":true,"dropNextEffects":null})", kBadDrop},
        RefusalCase{"FaultsWithUnknownName", kFaults, R"({"dropNextEffects":["startRecording","bogus"]})", kBadDrop},
        RefusalCase{"FaultsWithNameText", kFaults, R"({"dropNextEffects":"startRecording"})", kBadDrop},
        RefusalCase{"FaultsWithNumber", kFaults, R"({"failNextRecordingStart":true,"dropNextEffects":[1]})", kBadDrop}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(ReliabilityDebugReplay, RunsAFreshMachineAndLeavesTheStoreAlone)
{
    DebugHarness h;
    const auto before = h.reliability.snapshotPayload();
    // The request uses the looser spellings on purpose: a time as text, "sid" in place of
    // "sessionID", and 1500.9, which is cut to 1500. The typed events below are what they must
    // turn into.
    const auto reply = handle(h, "POST", kReplay, R"({"events":[
        {"type":"hotkeyDown","nowMs":"1000"},
        {"type":"holdThresholdElapsed","sid":1},
        {"type":"hotkeyUp","nowMs":1500.9}]})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto body = bodyOf(reply);
    const std::vector<app::PushToTalkHotkeyEvent> events = {ev::HotkeyDown{false, 1000, {}, {}},
                                                            ev::HoldThresholdElapsed{1}, ev::HotkeyUp{1500}};
    // The expected reply comes from replaying the typed events directly, so this checks how the
    // request is translated, not what the state machine decides.
    EXPECT_EQ(body, h.reliability.replay(std::nullopt, events));
    ASSERT_EQ(body.at("trace").size(), 3u);
    // Only the start of the trace line is fixed: the press moves the machine to hotkeyHeld in
    // session 1, while the list of effects is left open.
    EXPECT_TRUE(body.at("trace").at(0).get<std::string>().starts_with("event=" + app::eventText(events[0]) +
                                                                      " phase=hotkeyHeld sid=1 effects=["))
        << body.at("trace").at(0);
    EXPECT_EQ(body.at("finalState").at("sessionID"), 1);
    EXPECT_EQ(h.reliability.snapshotPayload(), before);
    EXPECT_TRUE(h.reliability.hotkeySteps().empty());
}

TEST(ReliabilityDebugReplay, ConfigWithoutHoldThresholdMeansTheDefaults)
{
    DebugHarness h;
    const char *events = R"([{"type":"hotkeyDown","nowMs":0},{"type":"hotkeyUp","nowMs":150}])";
    const auto withDefaults = handle(h, "POST", kReplay, std::string(R"({"events":)") + events + "}");
    // Without holdThresholdMs the whole config is dropped, so the 5 ms watchdog has no influence
    // and the two replies are equal.
    const auto withoutHold =
        handle(h, "POST", kReplay, std::string(R"({"config":{"watchdogMs":5},"events":)") + events + "}");
    const auto longHold =
        handle(h, "POST", kReplay, std::string(R"({"config":{"holdThresholdMs":500},"events":)") + events + "}");
    EXPECT_EQ(withoutHold, withDefaults);
    // A 150 ms press passes the default 120 ms hold but not a 500 ms one.
    EXPECT_NE(longHold.body, withDefaults.body);
}

TEST(ReliabilityDebugInject, SimulatorKeepsItsStateUntilReset)
{
    DebugHarness h;
    // The press opens session 1 from the simulator's initial session 0. Later requests in this
    // test depend on that state staying in the store.
    const auto first = bodyOf(handle(h, "POST", kInject, R"({"event":{"type":"hotkeyDown","nowMs":1000}})"));
    EXPECT_EQ(first.at("event"), app::eventText(ev::HotkeyDown{false, 1000, {}, {}}));
    EXPECT_EQ(first.at("state").at("phase"), "hotkeyHeld");
    EXPECT_EQ(first.at("state").at("sessionID"), 1);
    EXPECT_EQ(first.at("state").at("hotkeyIsDown"), true);

    // A second press carries on from the first one's state.
    const auto second =
        bodyOf(handle(h, "POST", kInject, R"({"event":{"type":"hotkeyDown","nowMs":1100,"isRepeat":true}})"));
    EXPECT_EQ(second.at("state").at("sessionID"), 1);
    EXPECT_EQ(bodyOf(handle(h, "GET", "/api/debug/reliability/snapshot")).at("simulatorState"),
              parsed(R"({"phase":"hotkeyHeld","sessionID":1,"hotkeyIsDown":true})"));

    // The reset happens even though the event is refused.
    EXPECT_EQ(handle(h, "POST", kInject, R"({"resetSimulator":true,"event":{"type":"nope"}})"),
              ControlResponse::error(kNoEvent, 400));
    EXPECT_EQ(bodyOf(handle(h, "GET", "/api/debug/reliability/snapshot")).at("simulatorState"),
              parsed(R"({"phase":"idle","sessionID":0,"hotkeyIsDown":false})"));

    // "resetSimulator" must be the boolean true.
    handle(h, "POST", kInject, R"({"event":{"type":"hotkeyDown","nowMs":0}})");
    // The text "true" must not reset. A reset would take sessionID back to 0 before the event is
    // applied, so the 1 read below shows that the session of the preceding press survived.
    handle(h, "POST", kInject, R"({"resetSimulator":"true","event":{"type":"appWillResignActive"}})");
    EXPECT_EQ(bodyOf(handle(h, "GET", "/api/debug/reliability/snapshot")).at("simulatorState").at("sessionID"), 1);
}

TEST(ReliabilityDebugInject, ResetTakesTheConfig)
{
    DebugHarness h;
    // The press arms the hold threshold of the simulator's configuration.
    const auto press = [&](const char *reset) {
        // Each call resets first, which is why each press ends in session 1. The config text is
        // spliced in with its own trailing comma, so an empty argument still gives valid JSON.
        // With nowMs at 0, a delay and a point in time would both read as the threshold itself.
        return bodyOf(handle(h, "POST", kInject,
                             std::string(R"({"resetSimulator":true,)") + reset +
                                 R"("event":{"type":"hotkeyDown","nowMs":0}})"));
    };
    const auto defaults = press("");
    ASSERT_EQ(defaults.at("state").at("sessionID"), 1);
    // Searching the dumped text finds the default 120 ms threshold without tying the test to the
    // shape of the effects.
    EXPECT_NE(defaults.at("effects").dump().find("120"), std::string::npos) << defaults.at("effects");
    EXPECT_EQ(press(R"("config":{"idleThresholdMs":1},)"), defaults); // no holdThresholdMs: defaults
    const auto longHold = press(R"("config":{"holdThresholdMs":500},)");
    EXPECT_EQ(longHold.at("state").at("sessionID"), 1);
    EXPECT_NE(longHold.at("effects").dump().find("500"), std::string::npos) << longHold.at("effects");
}

// --- faults ---

TEST(ReliabilityDebugFaults, ClearThenAddAndOnlyAdd)
{
    DebugHarness h;
    EXPECT_EQ(bodyOf(handle(h, "GET", kFaults)), parsed(R"({"dropNextEffects":[],"failNextRecordingStart":false})"));

    // The repeated name is stored once because the store keeps a set, and the reply's order does
    // not follow the request: stopRecording is sent first and listed second.
    EXPECT_EQ(bodyOf(handle(h, "POST", kFaults,
                            R"({"dropNextEffects":["stopRecording","startRecording","startRecording"],
                                "failNextRecordingStart":true})")),
              parsed(R"({"dropNextEffects":["startRecording","stopRecording"],"failNextRecordingStart":true})"));
    EXPECT_EQ(h.reliability.dropNextHotkeyEffects, (std::set{FaultKind::startRecording, FaultKind::stopRecording}));
    EXPECT_TRUE(h.reliability.failNextRecordingStart);

    // Without "clear" the list is added; a flag of another type is ignored.
    EXPECT_EQ(bodyOf(handle(h, "POST", kFaults, R"({"dropNextEffects":["beginCompose"],"failNextRecordingStart":1})")),
              parsed(R"({"dropNextEffects":["beginCompose","startRecording","stopRecording"],
                         "failNextRecordingStart":true})"));

    // "clear" empties first, then the list fills.
    EXPECT_EQ(bodyOf(handle(h, "POST", kFaults, R"({"clear":true,"dropNextEffects":["stopCompose"]})")),
              parsed(R"({"dropNextEffects":["stopCompose"],"failNextRecordingStart":false})"));
    // "clear" counts only as the boolean true, so the text "yes" leaves stopCompose armed. An
    // empty list is valid and adds nothing.
    EXPECT_EQ(bodyOf(handle(h, "POST", kFaults, R"({"clear":"yes","dropNextEffects":[]})")),
              parsed(R"({"dropNextEffects":["stopCompose"],"failNextRecordingStart":false})"));
    EXPECT_EQ(bodyOf(handle(h, "GET", kFaults)), h.reliability.faultsPayload());
    EXPECT_EQ(bodyOf(handle(h, "GET", "/api/debug/reliability/snapshot")).at("faults"), h.reliability.faultsPayload());
}

// --- request readers ---

TEST(ReliabilityDebugParsers, UInt64FromNumbersAndText)
{
    // Numbers lose their fraction, so 0.5 gives 0, and anything negative or above
    // 18446744073709551615 is refused. Text is stricter: digits with an optional leading plus,
    // without spaces or a fraction, so 1500.9 is accepted as a number while "1.5" is not. Booleans
    // are not taken as 0 or 1.
    const std::vector<std::pair<const char *, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"1500", 1500},
        {"1500.9", 1500},
        {"0.5", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"\"1500\"", 1500},
        {"\"+7\"", 7},
        {"\"18446744073709551615\"", 18446744073709551615ull},
        {"-1", std::nullopt},
        {"-1.5", std::nullopt},
        {"1e30", std::nullopt},
        {"\"18446744073709551616\"", std::nullopt},
        {"\"-1\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"12a\"", std::nullopt},
        {"\" 12\"", std::nullopt},
        {"\"1.5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        const json value = json::parse(text);
        EXPECT_EQ(parseUInt64(&value), expected) << text;
    }
    // A null pointer stands for a member that is not in the request.
    EXPECT_EQ(parseUInt64(nullptr), std::nullopt);

    // Null is kept apart from missing because callers may give it a meaning of its own, such as an
    // unlimited watchdog. A value that cannot be read, like -5, counts as missing and not as null.
    const json null = nullptr, five = 5, negative = -5;
    EXPECT_EQ(parseNullableUInt64(nullptr), NullableUInt64Value::missing());
    EXPECT_EQ(parseNullableUInt64(&null), NullableUInt64Value::null());
    EXPECT_EQ(parseNullableUInt64(&five), NullableUInt64Value::value(5));
    EXPECT_EQ(parseNullableUInt64(&negative), NullableUInt64Value::missing());
}

TEST(ReliabilityDebugParsers, FaultEffects)
{
    // The reader keeps order and repeats; they merge only when the store's set takes them in.
    const json repeated = parsed(R"(["stopCompose","beginCompose","stopCompose"])");
    EXPECT_EQ(parseFaultEffects(&repeated),
              (std::vector{FaultKind::stopCompose, FaultKind::beginCompose, FaultKind::stopCompose}));
    const json empty = json::array();
    // An empty list is a valid result and differs from nullopt, which makes the faults request
    // fail.
    EXPECT_EQ(parseFaultEffects(&empty), std::vector<FaultKind>{});
    EXPECT_EQ(parseFaultEffects(nullptr), std::nullopt);
    // Names are case-sensitive, and one bad entry refuses the whole list.
    for (const char *text : {R"(["StartRecording"])", R"(["startRecording",null])", "{}", "null"}) {
        const json value = json::parse(text);
        EXPECT_EQ(parseFaultEffects(&value), std::nullopt) << text;
    }
}

TEST(ReliabilityDebugParsers, HotkeyEvents)
{
    using Event = app::PushToTalkHotkeyEvent;
    const app::SessionCapturePolicy bounded{app::CaptureWatchdogPolicy::bounded(3000),
                                            app::CaptureWatchdogPolicy::bounded(9000)};
    // A null compose watchdog means unlimited. The push-to-talk limit has to be readable: when it
    // is absent, the whole policy is dropped, even if the compose limit is given.
    const app::SessionCapturePolicy composeUnlimited{app::CaptureWatchdogPolicy::bounded(3000),
                                                     app::CaptureWatchdogPolicy::unlimited()};
    // Key and tap events fall back to time 0 when nowMs is missing or negative, but a timeout
    // without a readable time or session is refused. "sessionID" wins over "sid", which is used
    // when the former is missing or unreadable: "x" with sid 4 gives 4. Flags need a real boolean,
    // a cancel reason that is not text becomes "debug", and extra members are ignored.
    const std::vector<std::pair<const char *, std::optional<Event>>> cases = {
        {R"({"type":"hotkeyDown"})", ev::HotkeyDown{false, 0, {}, {}}},
        {R"({"type":"hotkeyDown","nowMs":"1500","isRepeat":true})", ev::HotkeyDown{true, 1500, {}, {}}},
        {R"({"type":"hotkeyDown","nowMs":-1,"isRepeat":1})", ev::HotkeyDown{false, 0, {}, {}}},
        {R"({"type":"hotkeyDown","capturePolicy":{"pushToTalkWatchdogMs":3000,"composeWatchdogMs":9000}})",
         ev::HotkeyDown{false, 0, bounded, {}}},
        {R"({"type":"hotkeyDown","capturePolicy":{"pushToTalkWatchdogMs":"3000","composeWatchdogMs":null}})",
         ev::HotkeyDown{false, 0, composeUnlimited, {}}},
        {R"({"type":"hotkeyDown","capturePolicy":{"composeWatchdogMs":9000}})", ev::HotkeyDown{false, 0, {}, {}}},
        {R"({"type":"hotkeyUp","nowMs":1500.9})", ev::HotkeyUp{1500}},
        {R"({"type":"composeTapToggle","nowMs":3})", ev::ComposeTapToggle{3}},
        {R"({"type":"inferenceCompleted"})", ev::InferenceCompleted{0}},
        {R"({"type":"holdThresholdElapsed","sid":4})", ev::HoldThresholdElapsed{4}},
        {R"({"type":"holdThresholdElapsed","sessionID":"x","sid":4})", ev::HoldThresholdElapsed{4}},
        {R"({"type":"holdThresholdElapsed","sessionID":2,"sid":4})", ev::HoldThresholdElapsed{2}},
        {R"({"type":"holdThresholdElapsed"})", std::nullopt},
        {R"({"type":"interactionFinished","sessionID":"9"})", ev::InteractionFinished{9}},
        {R"({"type":"timeout","sessionID":1,"nowMs":"20"})", ev::Timeout{1, 20}},
        {R"({"type":"timeout","sessionID":1})", std::nullopt},
        {R"({"type":"timeout","sessionID":1,"nowMs":-1})", std::nullopt},
        {R"({"type":"timeout","nowMs":20})", std::nullopt},
        {R"({"type":"setHotkeyEnabled","enabled":true})", ev::SetHotkeyEnabled{true}},
        {R"({"type":"setHotkeyEnabled"})", ev::SetHotkeyEnabled{false}},
        {R"({"type":"setCanStartInteraction","canStart":true})", ev::SetCanStartInteraction{true}},
        {R"({"type":"appWillResignActive","extra":1})", ev::AppWillResignActive{}},
        {R"({"type":"cancelAll"})", ev::CancelAll{"debug"}},
        {R"({"type":"cancelAll","reason":"user"})", ev::CancelAll{"user"}},
        {R"({"type":"cancelAll","reason":5})", ev::CancelAll{"debug"}},
        {R"({"type":"setCaptureOwner"})", std::nullopt},
        {R"({"type":"HotkeyUp"})", std::nullopt},
        {R"({"type":1})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseHotkeyEvent(json::parse(text)), expected) << text;
}

TEST(ReliabilityDebugParsers, HotkeyStoreConfig)
{
    EXPECT_EQ(parseHotkeyStoreConfig(nullptr), std::nullopt);
    const auto config = [](const char *text) {
        const json value = json::parse(text);
        return parseHotkeyStoreConfig(&value);
    };
    EXPECT_EQ(config("[]"), std::nullopt);
    EXPECT_EQ(config(R"({"watchdogMs":1})"), std::nullopt);
    // holdThresholdMs is the one member that must be readable; otherwise there is no config at
    // all, and callers use the defaults.
    EXPECT_EQ(config(R"({"holdThresholdMs":-5})"), std::nullopt);

    app::PushToTalkHotkeyConfig defaults;
    defaults.holdThresholdMs = 50;
    EXPECT_EQ(config(R"({"holdThresholdMs":50})"), defaults);
    // Optional members that cannot be read keep their defaults one by one and do not spoil the
    // rest. For composeWatchdogMs that includes null.
    EXPECT_EQ(config(R"({"holdThresholdMs":"50","watchdogMs":"x","composeWatchdogMs":null,"idleThresholdMs":true})"),
              defaults);
    // The comparisons above take the other defaults from the struct itself and would follow a
    // change to them; this pins the safety watchdog at 30 minutes.
    EXPECT_EQ(defaults.composeSafetyWatchdogMs, 1800000u);

    // The values are filled in by position and are all different, so two members read into each
    // other's place would show. Here null has an effect: it empties composeSafetyWatchdogMs, where
    // leaving the member out would keep 1800000.
    app::PushToTalkHotkeyConfig all{50, 1, 2, std::nullopt, 4, 5};
    EXPECT_EQ(config(R"({"holdThresholdMs":50,"watchdogMs":1,"composeWatchdogMs":2,"composeSafetyWatchdogMs":null,
                         "watchdogIdleExtensionMs":4,"idleThresholdMs":5})"),
              all);
    all.composeSafetyWatchdogMs = 3;
    // The number 2.5 is cut to 2 and the text "3" is read as 3, so the result differs from the
    // previous config in the safety watchdog alone.
    EXPECT_EQ(config(R"({"holdThresholdMs":50,"watchdogMs":1,"composeWatchdogMs":2.5,"composeSafetyWatchdogMs":"3",
                         "watchdogIdleExtensionMs":4,"idleThresholdMs":5})"),
              all);
}

} // namespace
