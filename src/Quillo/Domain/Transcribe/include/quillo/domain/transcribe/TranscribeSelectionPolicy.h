#pragma once
// Decides which engine and which configured provider transcription uses, and
// what the caller must do to get there (persist, switch, activate or download
// an on-device model). Pure: it reads no settings and changes nothing; the
// caller carries out the effects in order. Any thread.
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/domain/transcribe/EngineType.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/models/ModelVariant.h"

namespace quillo::domain::transcribe {

struct TranscribeSelectionInput {
    struct UserSelectedEngine {
        EngineType engine;
        friend bool operator==(const UserSelectedEngine &, const UserSelectedEngine &) = default;
    };
    struct Hydration {
        friend bool operator==(const Hydration &, const Hydration &) = default;
    };
    struct PreflightRecovery {
        friend bool operator==(const PreflightRecovery &, const PreflightRecovery &) = default;
    };
    using Trigger = std::variant<UserSelectedEngine, Hydration, PreflightRecovery>;

    Trigger trigger;
    std::optional<Uuid> selectedProviderId;
    std::vector<AIProviderConfig> providers; // callers pass the store's transcription providers
    app::MLXCompatibilityStatus mlxCompatibility;
    EngineType preferredCloudEngine = EngineType::dashscope;
    std::set<quillo::models::ModelVariant> installedBuiltinVariants;
    std::optional<quillo::models::ModelVariant> persistedBuiltinModel;
    quillo::models::ModelVariant recommendedVariant = quillo::models::ModelVariant::turbo;
};

struct PersistProvider {
    Uuid id;
    friend bool operator==(const PersistProvider &, const PersistProvider &) = default;
};
struct SwitchProvider {
    Uuid id;
    friend bool operator==(const SwitchProvider &, const SwitchProvider &) = default;
};
struct ActivateModel {
    quillo::models::ModelVariant variant;
    friend bool operator==(const ActivateModel &, const ActivateModel &) = default;
};
struct StartDownload {
    quillo::models::ModelVariant variant;
    friend bool operator==(const StartDownload &, const StartDownload &) = default;
};
using TranscribeSelectionEffect = std::variant<PersistProvider, SwitchProvider, ActivateModel, StartDownload>;

enum class TranscribeFallbackReason { mlxIncompatible, missingProvider, noInstalledBuiltinModel };
// "mlxIncompatible", "missingProvider", "noInstalledBuiltinModel".
std::string_view rawValue(TranscribeFallbackReason reason);

struct TranscribeSelectionDecision {
    EngineType resolvedEngine = EngineType::dashscope;
    std::optional<Uuid> resolvedProviderId; // nothing when no provider could be found
    std::vector<TranscribeSelectionEffect> effects; // persist, switch, model: in this order
    std::vector<TranscribeFallbackReason> fallbackChain; // in the order they arose, each once
    friend bool operator==(const TranscribeSelectionDecision &, const TranscribeSelectionDecision &) = default;
};

class TranscribeSelectionPolicying {
public:
    virtual ~TranscribeSelectionPolicying() = default;
    virtual TranscribeSelectionDecision decide(const TranscribeSelectionInput &input, const ProviderResolving &resolver) const = 0;
};

class TranscribeSelectionPolicy final : public TranscribeSelectionPolicying {
public:
    TranscribeSelectionDecision decide(const TranscribeSelectionInput &input, const ProviderResolving &resolver) const override;
};

} // namespace quillo::domain::transcribe
