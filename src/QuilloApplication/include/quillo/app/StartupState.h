#pragma once
// The start-up vocabulary: which permissions are missing, how the selected
// transcription provider looks, and the stage that follows from both. Plain
// values with structural equality; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/app/MainUIRoute.h"
#include "quillo/bridge/Uuid.h"

namespace quillo::app {

// Declaration order is the order of the cases; raw values equal the names.
enum class StartupPermission { accessibility, inputMonitoring, microphone };

std::string_view rawValue(StartupPermission permission);
std::optional<StartupPermission> startupPermissionFromRawValue(std::string_view raw);

// The selected transcription provider as start-up sees it. No equality.
struct StartupProviderSnapshot {
    Uuid id;
    std::string modelId;
    bool isBuiltin = false;
    bool requiresSetup = false;
    // The on-device model can be used now; true for a cloud provider.
    bool builtinReady = true;
    bool hasUsableCloudToken = false;
    MLXCompatibilityStatus mlxCompatibility = MLXCompatibilityStatus::Compatible{};
};

struct StartupContext {
    // In the order the producer gives.
    std::vector<StartupPermission> missingPermissions;
    // Absent when no transcription provider is selected.
    std::optional<StartupProviderSnapshot> provider;
};

class StartupBlockerReason {
public:
    struct MissingPermissions {
        std::vector<StartupPermission> permissions;
        friend bool operator==(const MissingPermissions &, const MissingPermissions &) = default;
    };
    struct ProviderSetupRequired {
        Uuid providerId;
        friend bool operator==(const ProviderSetupRequired &, const ProviderSetupRequired &) = default;
    };
    struct BuiltinModelMissing {
        std::string modelId;
        friend bool operator==(const BuiltinModelMissing &, const BuiltinModelMissing &) = default;
    };
    struct BuiltinIncompatible {
        MLXCompatibilityStatus status;
        friend bool operator==(const BuiltinIncompatible &, const BuiltinIncompatible &) = default;
    };
    struct MissingProvider {
        friend bool operator==(const MissingProvider &, const MissingProvider &) = default;
    };
    using Value = std::variant<MissingPermissions, ProviderSetupRequired, BuiltinModelMissing, BuiltinIncompatible,
                               MissingProvider>;

    // Implicit from any case, so that a case value reads as the status.
    template <class T>
        requires std::is_constructible_v<Value, T &&>
    StartupBlockerReason(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    const Value &value() const { return m_value; }
    // "missingPermissions([microphone, accessibility])", "missingProvider", ...
    std::string debugDescription() const;

    friend bool operator==(const StartupBlockerReason &, const StartupBlockerReason &) = default;

private:
    Value m_value;
};

class StartupStage {
public:
    struct Blocked {
        MainUIRoute route = MainUIRoute::onboarding;
        StartupBlockerReason reason = StartupBlockerReason::MissingProvider{};
        friend bool operator==(const Blocked &, const Blocked &) = default;
    };
    struct Booting {
        Uuid providerId;
        std::string modelId;
        friend bool operator==(const Booting &, const Booting &) = default;
    };
    // Before the first evaluation; the resolver never produces it.
    struct None {
        friend bool operator==(const None &, const None &) = default;
    };
    using Value = std::variant<Blocked, Booting, None>;

    StartupStage() : m_value(None{}) {}
    // Implicit from any case, so that a case value reads as the status.
    template <class T>
        requires std::is_constructible_v<Value, T &&>
    StartupStage(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    static StartupStage none() { return {}; }
    static StartupStage blocked(MainUIRoute route, StartupBlockerReason reason)
    {
        return Blocked{route, std::move(reason)};
    }
    static StartupStage booting(Uuid providerId, std::string modelId) { return Booting{providerId, std::move(modelId)}; }

    const Value &value() const { return m_value; }
    bool isNone() const { return std::holds_alternative<None>(m_value); }
    const Blocked *blocked() const { return std::get_if<Blocked>(&m_value); }
    const Booting *booting() const { return std::get_if<Booting>(&m_value); }

    // The case and its labelled values, for log lines:
    // "none", "booting(providerId: <UUID>, modelId: \"m\")",
    // "blocked(route: onboarding, reason: missingProvider)".
    std::string debugDescription() const;

    friend bool operator==(const StartupStage &, const StartupStage &) = default;

private:
    Value m_value;
};

} // namespace quillo::app
