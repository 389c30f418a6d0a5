#pragma once
// What is known about the cloud lease at the last provisioning. A plain value,
// compared by both fields (so equal leases refreshed in different seconds
// differ); any thread.
#include <cstdint>
#include <optional>

namespace quillo::app {

struct CloudAccessSnapshot {
    // End of the machine's access lease as the backend last stated it; its unit
    // is the backend's and nothing here interprets it.
    std::optional<std::int64_t> leaseExpiresAt;
    // When the provisioning that produced the snapshot ran, whole seconds since 1970.
    std::int64_t lastRefreshAt = 0;

    friend bool operator==(const CloudAccessSnapshot &, const CloudAccessSnapshot &) = default;
};

} // namespace quillo::app
