#pragma once
// The failure view of a provisioning observation: the classified error code
// and the reply's message unchanged. A plain value; any thread.
#include <optional>
#include <string>

#include "quillo/auth/ProvisionErrorCode.h"

namespace quillo::auth {

struct ProvisionFailureDetails {
    ProvisionErrorCode code = ProvisionErrorCode::unknown();
    std::optional<std::string> message;

    friend bool operator==(const ProvisionFailureDetails &, const ProvisionFailureDetails &) = default;
};

} // namespace quillo::auth
