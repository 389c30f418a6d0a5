#pragma once
// Takes the place of a provider that could not be built: never available, and
// every recognition through it ends with providerUnavailable(reason) without
// reading the audio.
#include <string>

#include "quillo/core/InferenceProvider.h"

namespace quillo::core {

class UnavailableInferenceProvider final : public InferenceProvider {
public:
    explicit UnavailableInferenceProvider(std::string reason) : m_reason(std::move(reason)) {}

    std::string identifier() const override { return "unavailable"; }
    const std::string &reason() const { return m_reason; }

    QCoro::Task<bool> isAvailable() override;
    TranscriptionPartStream transcribe(AudioChunkStream audio, AudioFormat format, TranscriptionOptions options) override;

private:
    std::string m_reason;
};

} // namespace quillo::core
