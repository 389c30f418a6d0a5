/*
 * Plain values with defaulted equality, so two of a kind are equal when all their members are.
 * FrozenSessionPolicy gathers the capture watchdogs, the finalisation timeouts and the realtime
 * connection limits, and its finalizationTimeout() passes the mode on to
 * SessionFinalizationPolicy. A default-built policy has unlimited watchdogs and zero finalisation
 * timeouts, but a three-second connect timeout with one retry.
 */
#pragma once
// The values an interaction fixes for one session: its mode, the session
// policy frozen at key down, the focus it began in, the capture it owns, the
// cues played and how far it has got.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillo::inference::transcribe::session {

enum class InteractionMode { none, pushToTalk, compose };

enum class CaptureWatchdogKind { bounded, unlimited };

struct CaptureWatchdogPolicy {
    CaptureWatchdogKind kind = CaptureWatchdogKind::unlimited;
    // Takes part in the equality even when the kind is unlimited, so it has to stay 0 there, as
    // unlimited() leaves it.
    std::uint64_t boundMilliseconds = 0; // bounded only

    static CaptureWatchdogPolicy bounded(std::uint64_t milliseconds) { return {CaptureWatchdogKind::bounded, milliseconds}; }
    static CaptureWatchdogPolicy unlimited() { return {}; }
    // Nothing means no limit, while a bound of 0 is still a bound: bounded(0) gives 0,
    // bounded(5000) gives 5000 and unlimited() gives nullopt.
    std::optional<std::uint64_t> milliseconds() const
    {
        return kind == CaptureWatchdogKind::bounded ? std::optional(boundMilliseconds) : std::nullopt;
    }
    friend bool operator==(const CaptureWatchdogPolicy &, const CaptureWatchdogPolicy &) = default;
};

struct SessionCapturePolicy {
    CaptureWatchdogPolicy pushToTalkWatchdog;
    CaptureWatchdogPolicy composeWatchdog;
    friend bool operator==(const SessionCapturePolicy &, const SessionCapturePolicy &) = default;
};

enum class SessionFinalizationMode { pushToTalkStreaming, composeStreaming, providerStreaming };

struct SessionFinalizationPolicy {
    std::chrono::nanoseconds pushToTalkTimeout{};
    std::chrono::nanoseconds composeTimeout{};
    std::chrono::nanoseconds providerStreamingTimeout{};

    std::chrono::nanoseconds timeout(SessionFinalizationMode mode) const
    {
        switch (mode) {
        case SessionFinalizationMode::pushToTalkStreaming:
            return pushToTalkTimeout;
        case SessionFinalizationMode::composeStreaming:
            return composeTimeout;
        case SessionFinalizationMode::providerStreaming:
            return providerStreamingTimeout;
        }
        // The switch names each mode and has no default, so a compiler can warn when a new mode is
        // left out. Only a value outside the enumerators gets here; without this line it would run
        // off the end of the function.
        return providerStreamingTimeout;
    }
    friend bool operator==(const SessionFinalizationPolicy &, const SessionFinalizationPolicy &) = default;
};

struct RealtimeSessionHealthPolicy {
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(3);
    // The two-argument constructor raises a negative count to 0, so a count of -2 is held as 0;
    // assigning the field directly bypasses that.
    std::int64_t maxConnectRetries = 1;

    // Declared because the constructor below suppresses the implicit one, which defaults() and the
    // member of FrozenSessionPolicy need.
    RealtimeSessionHealthPolicy() = default;
    // A negative retry count is stored as 0.
    RealtimeSessionHealthPolicy(std::chrono::nanoseconds timeout, std::int64_t retries)
        : connectTimeout(timeout), maxConnectRetries(retries < 0 ? 0 : retries)
    {
    }
    static RealtimeSessionHealthPolicy defaults() { return {}; }
    friend bool operator==(const RealtimeSessionHealthPolicy &, const RealtimeSessionHealthPolicy &) = default;
};

enum class SessionPolicySource { provider, fallback };

// The policy fixed for one interaction; the session stores it unchanged.
struct FrozenSessionPolicy {
    std::string providerIdentifier;
    SessionPolicySource source = SessionPolicySource::fallback;
    SessionCapturePolicy capture;
    SessionFinalizationPolicy finalization;
    RealtimeSessionHealthPolicy realtimeHealth;
    std::string policyID;

    std::chrono::nanoseconds finalizationTimeout(SessionFinalizationMode mode) const { return finalization.timeout(mode); }
    // The identifier, source and policyID count too: two policies with the same limits but
    // different IDs are unequal.
    friend bool operator==(const FrozenSessionPolicy &, const FrozenSessionPolicy &) = default;
};

struct CapturedFocus {
    std::optional<pid_t> frontmostPID;
    friend bool operator==(const CapturedFocus &, const CapturedFocus &) = default;
};

struct CaptureLease {
    std::uint64_t sessionID = 0;
    std::uint64_t generation = 0;
    InteractionMode mode = InteractionMode::none;
    friend bool operator==(const CaptureLease &, const CaptureLease &) = default;
};

struct InteractionCueState {
    bool captureReady = false;
    bool readyPlayed = false;
    bool completionPlayed = false;
    static InteractionCueState empty() { return {}; }
    friend bool operator==(const InteractionCueState &, const InteractionCueState &) = default;
};

enum class VisibleTextSource { hud, complete, none };

struct SessionProgress {
    enum class Stage { none, connected, firstAudioSent, providerEvent, visibleText, finalized };
    Stage stage = Stage::none;
    // Compared at every stage, so a value left here after moving on from visibleText makes two
    // otherwise equal records differ.
    VisibleTextSource visibleTextSource = VisibleTextSource::none; // visibleText only
    friend bool operator==(const SessionProgress &, const SessionProgress &) = default;
};

} // namespace quillo::inference::transcribe::session
