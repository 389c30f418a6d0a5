#pragma once
// The target with which the provider lifecycle prepares a configured provider.
// Pure; any thread.
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/core/ProviderLifecycle.h"

namespace quillo::inference::transcribe::TranscribeProviderResolver {

// Built-in for on-device providers, cloud otherwise; never the empty target.
// The model is the kind's model setting, "seed-streaming" for Volcengine.
core::ProviderTarget target(const AIProviderConfig &provider);

} // namespace quillo::inference::transcribe::TranscribeProviderResolver
