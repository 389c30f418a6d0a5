#pragma once
// Where the cloud backend deployment is, as text (its client parses it).
// Every read consults the sources afresh. Safe from any thread.
#include <optional>
#include <string>

#include "quillo/auth/ConfigSources.h"

namespace quillo::auth {

class ConvexConfig {
public:
    ConvexConfig() = delete;

    // CONVEX_URL, else QUILLO_CONVEX_URL (environment), else QUILLO_CONVEX_URL
    // (information file); the first defined source wins even when blank.
    static std::optional<std::string> deploymentURL(const ConfigSources &sources = ConfigSources::process());
};

} // namespace quillo::auth
