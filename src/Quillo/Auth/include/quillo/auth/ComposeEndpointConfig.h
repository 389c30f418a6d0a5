#pragma once
// Where the built-in compose provider sends its chat requests: the base
// address of an OpenAI-compatible chat endpoint, from the environment, the
// information file beside the executable, or else the address the build was
// configured with (QUILLO_DEFAULT_COMPOSE_BASE_URL). Every read consults the
// sources afresh. Safe from any thread.
#include <optional>
#include <string>

#include "quillo/auth/ConfigSources.h"

namespace quillo::auth {

class ComposeEndpointConfig {
public:
    ComposeEndpointConfig() = delete;

    // QUILLO_COMPOSE_BASE_URL from the environment, else from the
    // information file; trimmed, nothing when blank or not defined.
    static std::optional<std::string> baseURL(const ConfigSources &sources = ConfigSources::process());
    // The address the build was configured with; nothing when it was built without one.
    static std::optional<std::string> buildDefault();
    // baseURL(sources), else buildDefault().
    static std::optional<std::string> resolvedBaseURL(const ConfigSources &sources = ConfigSources::process());
};

} // namespace quillo::auth
