#pragma once
// Where the built-in compose provider sends its chat requests: the base
// address of an OpenAI-compatible chat endpoint, supplied by the build (the
// information file beside the executable) or the environment. Every read
// consults the sources afresh. Safe from any thread.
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
};

} // namespace quillo::auth
