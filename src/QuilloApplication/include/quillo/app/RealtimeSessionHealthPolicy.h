#pragma once
// How long a realtime session may take to connect and how often it retries.
#include <chrono>
#include <cstdint>

namespace quillo::app {

struct RealtimeSessionHealthPolicy {
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(3);
    std::int64_t maxConnectRetries = 1;

    RealtimeSessionHealthPolicy() = default;
    // A negative retry count is stored as 0.
    RealtimeSessionHealthPolicy(std::chrono::nanoseconds timeout, std::int64_t retries)
        : connectTimeout(timeout), maxConnectRetries(retries < 0 ? 0 : retries)
    {
    }
    static RealtimeSessionHealthPolicy defaults() { return {}; }
    friend bool operator==(const RealtimeSessionHealthPolicy &, const RealtimeSessionHealthPolicy &) = default;
};

} // namespace quillo::app
