#pragma once
// Maps between the engines the user chooses and the provider configurations
// the system runs, and picks the transcription provider in force. Lists are
// taken in the caller's order; "the first" is the lowest position. Pure; any
// thread. Policies take a ProviderResolving so another resolver can stand in.
#include <optional>
#include <span>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/domain/transcribe/EngineType.h"

namespace quillo::domain::transcribe {

class ProviderResolving {
public:
    virtual ~ProviderResolving() = default;

    // The first provider that serves `engine`, or nothing.
    virtual std::optional<AIProviderConfig> provider(EngineType engine, std::span<const AIProviderConfig> providers) const = 0;
    // The provider in force for the stored selection; nothing only for an empty list.
    virtual std::optional<AIProviderConfig> selectedTranscribeProvider(std::optional<Uuid> selectedProviderId,
                                                                       std::span<const AIProviderConfig> providers) const = 0;
    // The engine under which `provider` is shown and selected.
    virtual EngineType engine(const AIProviderConfig &provider) const = 0;
};

class ProviderResolver final : public ProviderResolving {
public:
    // mlx: the first on-device provider; dashscope: the first DashScope
    // realtime provider (never another cloud kind); volcengine: the first
    // Volcengine provider.
    std::optional<AIProviderConfig> provider(EngineType engine, std::span<const AIProviderConfig> providers) const override;
    // The first provider with the selected id; else the first DashScope
    // realtime provider; else the first provider. The type is not checked.
    std::optional<AIProviderConfig> selectedTranscribeProvider(std::optional<Uuid> selectedProviderId,
                                                               std::span<const AIProviderConfig> providers) const override;
    // mlx for on-device kinds, volcengine for Volcengine, dashscope for every
    // other cloud kind.
    EngineType engine(const AIProviderConfig &provider) const override;
};

} // namespace quillo::domain::transcribe
