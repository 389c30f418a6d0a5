/*
 * Runs the hotkey interaction as a state machine: dispatch() hands each event to a Handler, which
 * changes the store's state in place and returns an ordered list of effects for the caller to
 * carry out. No clock is read and no timer is started here; times arrive inside events, and timers
 * are asked for through effects. A press leads to hotkeyHeld, then a long hold goes to recording
 * and processing, while a short tap goes to composing and composeProcessing. The session ID ties
 * effects and timer events to one press, so timers left over from an earlier session are dropped.
 */
#include "quillo/app/PushToTalkHotkeyStore.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>


namespace quillo::app {
namespace {

// Stands for "no watchdog" as well as being the largest delay. It still goes out in a
// ScheduleWatchdog effect, so whoever carries out that effect sees this value.
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

using Kind = PushToTalkPhase::Kind;
using namespace hotkey_effect;

// Adds without wrapping, because a wrapped sum would turn a huge delay into a tiny one. With b =
// 10 the test is a > max - 10, so a = max - 5 yields kUnbounded.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > kUnbounded - b ? kUnbounded : a + b;
}

// Decides between CancelCompose and CancelInteraction, so callers have to ask before they change
// the phase.
bool isComposePhase(const PushToTalkPhase &phase)
{
    return phase.kind == Kind::composing || phase.kind == Kind::composeProcessing;
}

// The source text only labels the log line; delayMs is what gets scheduled.
struct ComposeDeadline {
    std::uint64_t delayMs;
    const char *source;
};

} // namespace

// Lives for one dispatch() call. The state and config are references to the store's members, so
// changes take hold at once, while the effects list starts empty each time.
struct PushToTalkHotkeyStore::Handler {
    State &s;
    const Config &config;
    std::vector<Effect> effects;

    void log(std::string message) { effects.emplace_back(Log{std::move(message)}); }
    std::string sid() const { return std::to_string(s.sessionID); }

    // The push-to-talk watchdog delay at `nowMs`, and the idle text of its log line.
    std::uint64_t watchdogDelay(std::uint64_t nowMs) const
    {
        std::optional<std::uint64_t> base = config.watchdogMs;
        // An active policy replaces the config value even when its own watchdog has no limit.
        if (s.activeSessionCapturePolicy)
            base = s.activeSessionCapturePolicy->pushToTalkWatchdog.milliseconds();
        if (!base || *base == kUnbounded)
            return kUnbounded;
        // The extension applies before the first inference, or once the idle time exceeds the
        // threshold. With a threshold of 60000 and a last inference at 5000, a call at 70000 is
        // 65000 idle and gets it; a call at 65000 is exactly at the threshold and does not. A time
        // earlier than the last inference gets the plain base.
        const auto &last = s.lastSuccessfulInferenceAtMs;
        if (!last || (nowMs >= *last && nowMs - *last > config.idleThresholdMs))
            return saturatingAdd(*base, config.watchdogIdleExtensionMs);
        return *base;
    }
    std::string idleText(std::uint64_t nowMs) const
    {
        const auto &last = s.lastSuccessfulInferenceAtMs;
        if (!last)
            return "nil";
        // An earlier nowMs counts as 0, where the unsigned subtraction would wrap.
        return std::to_string(nowMs >= *last ? nowMs - *last : 0);
    }
    // Reads the active session policy, so it must run before idleReset() clears it; afterwards the
    // config value would decide the delay.
    void rescheduleWatchdog(std::uint64_t nowMs)
    {
        const auto delay = watchdogDelay(nowMs);
        log("watchdog reschedule sid=" + sid() + " watchdog_ms=" + std::to_string(delay) +
            " idle_since_last_infer_ms=" + idleText(nowMs));
        effects.emplace_back(ScheduleWatchdog{s.sessionID, delay});
    }

    // How long the key of the current press has been down at `nowMs`; none
    // without a press time or when `nowMs` is earlier than it.
    std::optional<std::uint64_t> heldMs(std::uint64_t nowMs) const
    {
        if (!s.lastHotkeyDownAtMs || nowMs < *s.lastHotkeyDownAtMs)
            return std::nullopt;
        return nowMs - *s.lastHotkeyDownAtMs;
    }

    // Finds the limit for composing. An active policy's own limit comes first, and if it has none,
    // the config's composeWatchdogMs is skipped and only the safety limit can apply. Without a
    // policy, composeWatchdogMs is tried before the safety limit. None means composing runs
    // without a timer.
    std::optional<ComposeDeadline> composeDeadline() const
    {
        if (s.activeSessionCapturePolicy) {
            if (auto ms = s.activeSessionCapturePolicy->composeWatchdog.milliseconds())
                return ComposeDeadline{*ms, "policy"};
            if (config.composeSafetyWatchdogMs)
                return ComposeDeadline{*config.composeSafetyWatchdogMs, "safety"};
            return std::nullopt;
        }
        if (config.composeWatchdogMs)
            return ComposeDeadline{*config.composeWatchdogMs, "safety"};
        if (config.composeSafetyWatchdogMs)
            return ComposeDeadline{*config.composeSafetyWatchdogMs, "safety"};
        return std::nullopt;
    }

    // Clears what belongs to one session but emits nothing, so callers add the cancelling effects.
    // The session ID stays, because those effects still need it, and so do the last inference time
    // and the two flags that permit a start.
    void idleReset()
    {
        s.hotkeyIsDown = false;
        s.lastHotkeyDownAtMs.reset();
        s.lastHotkeyUpAtMs.reset();
        s.activeSessionCapturePolicy.reset();
        s.activeInteractionPolicy.reset();
        s.captureInput.reset();
        s.mode = InteractionMode::none;
        s.captureOwner = CaptureOwner::none();
        s.sessionProgress = {};
        s.phase = PushToTalkPhase::idle();
        s.hasRecoverableTranscript = false;
        s.cueState = InteractionCueState::empty();
        s.releaseStrategy = InteractionReleaseStrategy::awaitHotkeyRelease;
    }

    // Ends the session from whatever phase it is in and leaves the phase idle. The effects go out
    // even if the phase was already idle.
    void cancelAll(const std::string &reason)
    {
        // Taken before idleReset(), which overwrites the phase this depends on.
        const bool wasCompose = isComposePhase(s.phase);
        idleReset();
        log("cancelAll: " + reason + " sid=" + sid());
        effects.emplace_back(CancelHoldThreshold{s.sessionID});
        effects.emplace_back(CancelWatchdog{s.sessionID});
        if (wasCompose)
            effects.emplace_back(CancelCompose{s.sessionID, reason});
        else
            effects.emplace_back(CancelInteraction{s.sessionID, reason});
    }

    // Opens a new session. Both flags are checked again here because cancelAll() can move a
    // disabled phase to idle while a flag is still false; the press then puts the phase back to
    // disabled.
    void start(const hotkey_event::HotkeyDown &e)
    {
        if (!s.hotkeyEnabled) {
            s.phase = PushToTalkPhase::disabled("hotkey disabled");
            return;
        }
        if (!s.canStartInteraction) {
            s.phase = PushToTalkPhase::disabled("not ready");
            return;
        }
        // The event's policies win over the config defaults. The interaction policy is built from
        // the chosen capture policy, so this order matters.
        const auto capture = e.capturePolicy.value_or(config.defaultCapturePolicy());
        const auto interaction = e.interactionPolicy.value_or(InteractionPolicySnapshot::make(config, capture));
        // From here on, hold and watchdog timers of the previous session fail the ID comparison.
        s.sessionID += 1; // wraps at the top of the range
        s.mode = InteractionMode::pushToTalk;
        s.hotkeyIsDown = true;
        s.lastHotkeyDownAtMs = e.nowMs;
        s.lastHotkeyUpAtMs.reset();
        s.phase = PushToTalkPhase::hotkeyHeld();
        s.activeSessionCapturePolicy = capture;
        s.activeInteractionPolicy = interaction;
        s.captureOwner = CaptureOwner::none();
        s.captureInput.reset();
        s.sessionProgress = {};
        s.hasRecoverableTranscript = false;
        s.cueState = InteractionCueState::empty();
        s.releaseStrategy = interaction.pushToTalkReleaseStrategy;

        // Computed after the new capture policy is stored, since watchdogDelay() reads it from the
        // state.
        const auto delay = watchdogDelay(e.nowMs);
        log("hotkeyDown -> hotkeyHeld sid=" + sid());
        log("watchdog schedule sid=" + sid() + " watchdog_ms=" + std::to_string(delay) +
            " idle_since_last_infer_ms=" + idleText(e.nowMs));
        effects.emplace_back(BeginInteraction{s.sessionID});
        effects.emplace_back(ScheduleHoldThreshold{s.sessionID, config.holdThresholdMs});
        effects.emplace_back(ScheduleWatchdog{s.sessionID, delay});
    }

    // Decides what a press means in the current phase. Processing and inserting are cancelled and
    // restarted, whereas composing ignores the press and leaves hotkeyIsDown false.
    void operator()(const hotkey_event::HotkeyDown &e)
    {
        // A second down without a release is either key repeat, which is dropped, or a lost
        // release. The latter cancels the old session, which leaves the phase idle, so the switch
        // below starts a new one.
        if (s.hotkeyIsDown) {
            if (e.isRepeat) {
                log("ignored hotkeyDown repeat");
                return;
            }
            cancelAll("duplicate hotkeyDown");
        }
        switch (s.phase.kind) {
        case Kind::idle:
        case Kind::hotkeyHeld:
        case Kind::recording:
            start(e);
            return;
        case Kind::composing:
            log("ignored hotkeyDown in composing");
            return;
        case Kind::processing:
            cancelAll("restart during processing");
            start(e);
            return;
        case Kind::inserting:
            cancelAll("restart during inserting");
            start(e);
            return;
        case Kind::composeProcessing:
            // A press here cancels without starting a new session, unless a recoverable transcript
            // exists; then the press is ignored so that the transcript is not thrown away.
            if (s.hasRecoverableTranscript)
                log("ignored hotkeyDown in composeProcessing");
            else
                cancelAll("cancelled");
            return;
        case Kind::disabled:
            return; // answered before the per-event rules
        }
    }

    // The key state is cleared before the phase is looked at, so even an ignored release marks the
    // key as up.
    void operator()(const hotkey_event::HotkeyUp &e)
    {
        s.lastHotkeyUpAtMs = e.nowMs;
        s.hotkeyIsDown = false;
        switch (s.phase.kind) {
        case Kind::idle:
            log("hotkeyUp ignored in idle");
            return;
        case Kind::hotkeyHeld: {
            // The key's own times decide tap or hold: a threshold timer that
            // has not fired yet (a busy main thread) makes no tap of a hold.
            if (const auto held = heldMs(e.nowMs); held && *held >= config.holdThresholdMs) {
                // With a threshold of 300, a press at 1000 and a release at 1400 give 400 held and
                // start recording. A release at 1200 gives 200 and falls through to compose, as
                // does a press whose held time is unknown.
                s.phase = PushToTalkPhase::recording();
                s.mode = InteractionMode::pushToTalk;
                s.captureOwner = CaptureOwner::pushToTalk(s.sessionID);
                log("hotkeyUp (hold, held_ms=" + std::to_string(*held) + ") -> recording sid=" + sid());
                effects.emplace_back(CancelHoldThreshold{s.sessionID});
                effects.emplace_back(StartRecording{s.sessionID});
                return;
            }
            s.mode = InteractionMode::compose;
            s.phase = PushToTalkPhase::composing();
            s.releaseStrategy = s.activeInteractionPolicy ? s.activeInteractionPolicy->composeReleaseStrategy
                                                          : InteractionReleaseStrategy::stopImmediately;
            log("hotkeyUp (tap) -> composing sid=" + sid());
            effects.emplace_back(CancelHoldThreshold{s.sessionID});
            // The push-to-talk watchdog from start() carries the same session ID, so it is
            // cancelled before the compose deadline is scheduled.
            effects.emplace_back(CancelWatchdog{s.sessionID});
            if (const auto deadline = composeDeadline()) {
                effects.emplace_back(ScheduleWatchdog{s.sessionID, deadline->delayMs});
                log("compose watchdog schedule sid=" + sid() + " ms=" + std::to_string(deadline->delayMs) +
                    " source=" + deadline->source);
            }
            effects.emplace_back(BeginCompose{s.sessionID});
            return;
        }
        case Kind::recording:
            s.phase = PushToTalkPhase::processing();
            log("hotkeyUp -> processing sid=" + sid());
            // The watchdog is restarted at release, so the time spent recording does not count
            // against processing.
            effects.emplace_back(CancelWatchdog{s.sessionID});
            rescheduleWatchdog(e.nowMs);
            effects.emplace_back(StopRecording{s.sessionID});
            return;
        case Kind::composing:
        case Kind::processing:
        case Kind::composeProcessing:
        case Kind::inserting:
        case Kind::disabled:
            log("hotkeyUp ignored in " + s.phase.logText());
            return;
        }
    }

    // Ends composing on request, with the same effects as a compose timeout. In other phases it is
    // only logged.
    void operator()(const hotkey_event::ComposeTapToggle &e)
    {
        if (s.phase.kind != Kind::composing) {
            log("composeTapToggle ignored in " + s.phase.logText());
            return;
        }
        s.phase = PushToTalkPhase::composeProcessing();
        log("composeTapToggle -> composeProcessing sid=" + sid());
        effects.emplace_back(CancelWatchdog{s.sessionID});
        rescheduleWatchdog(e.nowMs);
        effects.emplace_back(StopCompose{s.sessionID});
    }

    // Turns a held key into a recording. The session, key and phase checks keep a late timer from
    // starting one after a release, a cancel or a newer press.
    void operator()(const hotkey_event::HoldThresholdElapsed &e)
    {
        if (e.sessionID != s.sessionID) {
            log("ignored holdThresholdElapsed (stale sid=" + std::to_string(e.sessionID) + ")");
            return;
        }
        if (!s.hotkeyIsDown) {
            log("holdThresholdElapsed but hotkey not down");
            return;
        }
        if (s.phase.kind != Kind::hotkeyHeld) {
            log("holdThresholdElapsed ignored in " + s.phase.logText());
            return;
        }
        if (e.nowMs) {
            // A timer that fired before the key was held long enough waits
            // for the rest of the threshold.
            if (const auto held = heldMs(*e.nowMs); held && *held < config.holdThresholdMs) {
                // With a threshold of 300 and 280 held, the timer is scheduled again for 20. An
                // event without a time skips this check and goes straight to recording.
                const auto rest = config.holdThresholdMs - *held;
                log("holdThresholdElapsed early sid=" + sid() + " held_ms=" + std::to_string(*held) +
                    " rest_ms=" + std::to_string(rest));
                effects.emplace_back(ScheduleHoldThreshold{s.sessionID, rest});
                return;
            }
        }
        s.phase = PushToTalkPhase::recording();
        s.mode = InteractionMode::pushToTalk;
        s.captureOwner = CaptureOwner::pushToTalk(s.sessionID);
        log("holdThresholdElapsed -> recording sid=" + sid());
        effects.emplace_back(StartRecording{s.sessionID});
    }

    // The checks run in order: stale session, composing without a limit, key still down, composing
    // with a limit, and last the hard cancel for what remains.
    void operator()(const hotkey_event::Timeout &e)
    {
        if (e.sessionID != s.sessionID)
            return; // a late timer of an earlier session
        if (s.phase.kind == Kind::composing) {
            // Mirrors composeDeadline(): a timeout that arrives when no compose limit applies must
            // not stop composing.
            const bool composeUnbounded = s.activeSessionCapturePolicy
                                              ? !s.activeSessionCapturePolicy->composeWatchdog.milliseconds()
                                              : !config.composeWatchdogMs;
            if (composeUnbounded && !config.composeSafetyWatchdogMs) {
                log("watchdog timeout ignored in " + s.phase.logText() + " sid=" + std::to_string(e.sessionID));
                return;
            }
        }
        // A long hold is the user still speaking, so the watchdog is extended instead of ending
        // the session.
        if (s.hotkeyIsDown) {
            log("watchdog timeout ignored while hotkey down sid=" + sid());
            rescheduleWatchdog(e.nowMs);
            return;
        }
        // Composing is stopped rather than cancelled, so what was captured so far goes on to
        // processing.
        if (s.phase.kind == Kind::composing) {
            s.phase = PushToTalkPhase::composeProcessing();
            log("compose watchdog timeout -> composeProcessing sid=" + sid() + " reason=watchdogTimeout");
            effects.emplace_back(CancelWatchdog{s.sessionID});
            rescheduleWatchdog(e.nowMs);
            effects.emplace_back(StopCompose{s.sessionID});
            return;
        }
        // Logged before cancelAll(), which would change the phase shown here to idle.
        log("watchdog timeout hard cancel sid=" + sid() + " phase=" + s.phase.logText());
        cancelAll("watchdogTimeout");
    }

    // Feeds the idle test in watchdogDelay(). It is tied to no session and outlives resets.
    void operator()(const hotkey_event::InferenceCompleted &e)
    {
        s.lastSuccessfulInferenceAtMs = e.nowMs;
        log("inferenceCompleted nowMs=" + std::to_string(e.nowMs));
    }

    // A normal end: the state is reset and both timers are cancelled, but no CancelInteraction
    // goes out because the work is done.
    void operator()(const hotkey_event::InteractionFinished &e)
    {
        if (e.sessionID != s.sessionID)
            return;
        idleReset();
        log("interactionFinished -> idle sid=" + sid());
        effects.emplace_back(CancelHoldThreshold{s.sessionID});
        effects.emplace_back(CancelWatchdog{s.sessionID});
    }

    // These setters overwrite their field without checking session or phase and emit nothing. A
    // later start() or idleReset() discards the values.
    void operator()(const hotkey_event::SetCaptureOwner &e) { s.captureOwner = e.owner; }
    void operator()(const hotkey_event::SetCaptureInput &e) { s.captureInput = e.input; }
    void operator()(const hotkey_event::SetSessionProgress &e) { s.sessionProgress = e.progress; }
    void operator()(const hotkey_event::SetHasRecoverableTranscript &e) { s.hasRecoverableTranscript = e.value; }
    void operator()(const hotkey_event::SetCueState &e) { s.cueState = e.cueState; }

    // Enabling only lifts a disabled phase and starts nothing. If the store is still not ready,
    // the next press disables it again in start().
    void operator()(const hotkey_event::SetHotkeyEnabled &e)
    {
        s.hotkeyEnabled = e.value;
        if (e.value) {
            if (s.phase.kind == Kind::disabled) {
                s.phase = PushToTalkPhase::idle();
                log("hotkey enabled -> idle");
            }
            return;
        }
        // Read before the phase becomes disabled, or a running compose would get CancelInteraction
        // instead of CancelCompose.
        const bool wasCompose = isComposePhase(s.phase);
        s.hotkeyIsDown = false;
        s.activeSessionCapturePolicy.reset();
        s.phase = PushToTalkPhase::disabled("hotkey disabled");
        log("hotkey disabled -> disabled");
        effects.emplace_back(CancelHoldThreshold{s.sessionID});
        effects.emplace_back(CancelWatchdog{s.sessionID});
        if (wasCompose)
            effects.emplace_back(CancelCompose{s.sessionID, "hotkey disabled"});
        else
            effects.emplace_back(CancelInteraction{s.sessionID, "hotkey disabled"});
    }

    void operator()(const hotkey_event::SetCanStartInteraction &e)
    {
        s.canStartInteraction = e.value;
        if (e.value) {
            if (s.phase.kind == Kind::disabled)
                s.phase = PushToTalkPhase::idle();
            return;
        }
        // With no session running there are no timers to cancel, so idle gets a single effect.
        if (s.phase.kind == Kind::idle)
            effects.emplace_back(CancelInteraction{s.sessionID, "not ready"});
        else
            cancelAll("not ready");
        s.activeSessionCapturePolicy.reset();
        // Must follow cancelAll(), which leaves the phase idle.
        s.phase = PushToTalkPhase::disabled("not ready");
    }

    void operator()(const hotkey_event::CancelAll &e) { cancelAll(e.reason); }
    void operator()(const hotkey_event::AppWillResignActive &) { cancelAll("app resign active"); }
};

// Applies one event and returns its effects in the order they have to be carried out, for example
// a watchdog cancel before its reschedule.
std::vector<PushToTalkHotkeyStore::Effect> PushToTalkHotkeyStore::dispatch(const Event &event)
{
    Handler handler{m_state, m_config, {}};
    const bool isKeyEvent = std::holds_alternative<hotkey_event::HotkeyDown>(event) ||
                            std::holds_alternative<hotkey_event::HotkeyUp>(event) ||
                            std::holds_alternative<hotkey_event::ComposeTapToggle>(event);
    // Only key events are stopped here; setters, timers and cancels still reach the handler, since
    // otherwise nothing could lift the disabled phase.
    if (isKeyEvent && m_state.phase.kind == Kind::disabled) {
        handler.log("ignored hotkey event in disabled");
        return std::move(handler.effects);
    }
    // The handler is passed as an lvalue, so the effects gather in this object and can be moved
    // out below.
    std::visit(handler, event);
    return std::move(handler.effects);
}

} // namespace quillo::app
