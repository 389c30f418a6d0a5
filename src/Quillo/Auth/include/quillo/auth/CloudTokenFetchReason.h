#pragma once
// Why a provisioning request is made; sent to the backend as its wire string.
#include <string_view>

namespace quillo::auth {

enum class CloudTokenFetchReason {
    startup, // the first provisioning, and the one after a session renewal
    renew,   // every other refresh
    offline,
};

// "startup", "renew", "offline".
std::string_view rawValue(CloudTokenFetchReason reason);

} // namespace quillo::auth
