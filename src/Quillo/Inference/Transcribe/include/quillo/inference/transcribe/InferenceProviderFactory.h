#pragma once
// Builds the recogniser for one provider configuration. Never fails: a
// configuration that cannot give a recogniser yields an unavailable provider
// whose reason says why. Main thread.
#include <memory>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/core/InferenceProvider.h"

namespace quillo::inference::transcribe {

class InferenceProviderFactory {
public:
    virtual ~InferenceProviderFactory() = default;
    virtual std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &config) = 0;
};

} // namespace quillo::inference::transcribe
