#pragma once
// The on-device recogniser as the warm-up and the provider switch reach it:
// its warm-up records the model it was asked for, waits for `release` while
// `gated` and fails while `failure` is set; it does not transcribe. And a
// factory that answers it for every configuration it is asked for.
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/OneShotEvent.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"

namespace quillo::orchestrator::testing {

class FakeBuiltinLifecycleProvider final : public core::InferenceProvider,
                                           public inference::transcribe::ondevice::BuiltinModelLifecycleProviding {
public:
    std::string identifier() const override { return "local-mlx"; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        return core::TranscriptionStream::make(
            [](core::TranscriptionStreamContinuation,
               async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                co_return tl::unexpected(InferenceError::providerUnavailable("not used here"));
            });
    }
    QCoro::Task<Result<void, InferenceError>> prewarm(std::optional<std::string> model) override
    {
        prewarms.push_back(model.value_or(""));
        if (gated) {
            const async::CancellationToken never;
            co_await release.wait(never);
        }
        if (failure)
            co_return tl::unexpected(*failure);
        warmed = true;
        co_return Result<void, InferenceError>{};
    }
    QCoro::Task<Result<void, InferenceError>> keepAlive(std::optional<std::string>) override
    {
        co_return Result<void, InferenceError>{};
    }
    QCoro::Task<bool> isWarmed(std::optional<std::string>) override { co_return warmed; }

    std::vector<std::string> prewarms;
    bool warmed = false;
    bool gated = false;
    std::optional<InferenceError> failure;
    async::OneShotEvent release;
};

class FakeBuiltinLifecycleFactory : public inference::transcribe::InferenceProviderFactory {
public:
    explicit FakeBuiltinLifecycleFactory(bool gated = false) { builtin->gated = gated; }
    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &config) override
    {
        made.push_back(config.name);
        return builtin;
    }
    std::shared_ptr<FakeBuiltinLifecycleProvider> builtin = std::make_shared<FakeBuiltinLifecycleProvider>();
    // The names of the configurations asked for, oldest first.
    std::vector<std::string> made;
};

} // namespace quillo::orchestrator::testing
