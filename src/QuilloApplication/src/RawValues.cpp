// Raw texts of the interaction vocabulary: each case's text is its name, and
// construction from text is an exact, case-sensitive match.
#include <array>
#include <optional>
#include <string_view>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/InteractionMode.h"
#include "quillo/app/InteractionReleaseStrategy.h"
#include "quillo/app/InteractionStructuralPhase.h"
#include "quillo/app/SessionPolicySource.h"
#include "quillo/app/SessionTerminalReason.h"
#include "quillo/app/VisibleTextSource.h"

namespace quillo::app {
namespace {

// Compares the text with rawValue() of each listed case, so parsing and printing cannot drift
// apart. Only listed cases can be found: a case missing from a caller's array prints normally but
// never parses. Empty or unknown text gives nullopt.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N> &all, std::string_view text)
{
    for (auto value : all)
        if (rawValue(value) == text)
            return value;
    return std::nullopt;
}

} // namespace

// The returned views point at string literals, so they stay valid for the whole run and callers
// may keep them.
std::string_view rawValue(InteractionMode mode)
{
    switch (mode) {
    case InteractionMode::none:
        return "none";
    case InteractionMode::pushToTalk:
        return "pushToTalk";
    case InteractionMode::compose:
        return "compose";
    }
    // Reached only by a value outside the enum, for instance after a cast. Each rawValue() ends in
    // such a fallback, so it always returns a usable name.
    return "none";
}
// Accepts "pushToTalk" but not "PushToTalk" or text with spaces around it.
std::optional<InteractionMode> interactionModeFromRawValue(std::string_view text)
{
    return fromRaw(std::array{InteractionMode::none, InteractionMode::pushToTalk, InteractionMode::compose}, text);
}

// These names also appear in the event text of setCaptureInput.
std::string_view rawValue(CaptureInput input)
{
    switch (input) {
    case CaptureInput::live:
        return "live";
    case CaptureInput::preRollHandoff:
        return "preRollHandoff";
    case CaptureInput::replay:
        return "replay";
    }
    // An unknown input reads as live, so this text alone does not prove that the value was valid.
    return "live";
}
// Text that matches no case gives nullopt, not the live fallback of rawValue().
std::optional<CaptureInput> captureInputFromRawValue(std::string_view text)
{
    return fromRaw(std::array{CaptureInput::live, CaptureInput::preRollHandoff, CaptureInput::replay}, text);
}

// The name completes the visibleText stage in the progress text, so renaming one changes that log
// output too.
std::string_view rawValue(VisibleTextSource source)
{
    switch (source) {
    case VisibleTextSource::hud:
        return "hud";
    case VisibleTextSource::complete:
        return "complete";
    case VisibleTextSource::none:
        return "none";
    }
    return "none";
}
// The text "none" is a real case here and yields VisibleTextSource::none, which differs from the
// nullopt of a failed match.
std::optional<VisibleTextSource> visibleTextSourceFromRawValue(std::string_view text)
{
    return fromRaw(std::array{VisibleTextSource::hud, VisibleTextSource::complete, VisibleTextSource::none}, text);
}

std::string_view rawValue(InteractionReleaseStrategy strategy)
{
    switch (strategy) {
    case InteractionReleaseStrategy::awaitHotkeyRelease:
        return "awaitHotkeyRelease";
    case InteractionReleaseStrategy::stopImmediately:
        return "stopImmediately";
    }
    // The same value that the hotkey store falls back to when it resets to idle.
    return "awaitHotkeyRelease";
}
// Array order does not affect the result, since no two cases share a text.
std::optional<InteractionReleaseStrategy> interactionReleaseStrategyFromRawValue(std::string_view text)
{
    return fromRaw(
        std::array{InteractionReleaseStrategy::awaitHotkeyRelease, InteractionReleaseStrategy::stopImmediately},
        text);
}

// These are the coarse phases that PushToTalkPhase::structuralPhase() produces, not the finer
// phase names used in the hotkey log.
std::string_view rawValue(InteractionStructuralPhase phase)
{
    switch (phase) {
    case InteractionStructuralPhase::idle:
        return "idle";
    case InteractionStructuralPhase::disabled:
        return "disabled";
    case InteractionStructuralPhase::arming:
        return "arming";
    case InteractionStructuralPhase::capturing:
        return "capturing";
    case InteractionStructuralPhase::processing:
        return "processing";
    case InteractionStructuralPhase::inserting:
        return "inserting";
    }
    return "idle";
}
std::optional<InteractionStructuralPhase> interactionStructuralPhaseFromRawValue(std::string_view text)
{
    using P = InteractionStructuralPhase;
    // All six phases have to be listed here as well as in the switch above; the compiler does not
    // check this array for completeness.
    return fromRaw(std::array{P::idle, P::disabled, P::arming, P::capturing, P::processing, P::inserting}, text);
}

// Unlike the other enums here, this one has only the direction to text.
std::string_view rawValue(SessionPolicySource source)
{
    switch (source) {
    case SessionPolicySource::provider:
        return "provider";
    case SessionPolicySource::fallback:
        return "fallback";
    }
    return "fallback";
}

// An unknown reason reads as failure, so it cannot pass for a completed session.
std::string_view rawValue(SessionTerminalReason reason)
{
    switch (reason) {
    case SessionTerminalReason::completed:
        return "completed";
    case SessionTerminalReason::cancelled:
        return "cancelled";
    case SessionTerminalReason::watchdogTimeout:
        return "watchdogTimeout";
    case SessionTerminalReason::finalizationTimeout:
        return "finalizationTimeout";
    case SessionTerminalReason::providerNotReady:
        return "providerNotReady";
    case SessionTerminalReason::startupGated:
        return "startupGated";
    case SessionTerminalReason::missingCompleteResult:
        return "missingCompleteResult";
    case SessionTerminalReason::failure:
        return "failure";
    }
    return "failure";
}
std::optional<SessionTerminalReason> sessionTerminalReasonFromRawValue(std::string_view text)
{
    using R = SessionTerminalReason;
    // A new reason needs an entry here and a case in rawValue(); with only the latter, its text
    // would print but come back as nullopt.
    return fromRaw(std::array{R::completed, R::cancelled, R::watchdogTimeout, R::finalizationTimeout,
                              R::providerNotReady, R::startupGated, R::missingCompleteResult, R::failure},
                   text);
}

} // namespace quillo::app
