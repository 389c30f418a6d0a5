/*
 * Keeps one wait limit per way of finishing and selects among them by mode.
 */
#pragma once
// How long a session waits for its final transcript, per way of finishing.
#include <chrono>

namespace quillo::app {

enum class SessionFinalizationMode { pushToTalkStreaming, composeStreaming, providerStreaming };

struct SessionFinalizationPolicy {
    // The braces zero each limit, so a default-built policy answers 0 ns for every mode until the
    // fields are set.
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
        // Reached only when mode holds none of the three enumerators, for example after a cast;
        // without it the function would end without returning a value.
        return providerStreamingTimeout;
    }
    friend bool operator==(const SessionFinalizationPolicy &, const SessionFinalizationPolicy &) = default;
};

} // namespace quillo::app
