#pragma once
// The handlers of the local control API and the stores and clients they work
// on. Each handler takes the request body (UTF-8 text; absent when the
// request had none) where it reads one and answers with a ControlResponse; it
// never fails otherwise. Writes go through the stores' setters one by one, so
// persistence, normalisation and change notification stay the stores'.
//
// The router holds references only: every collaborator must outlive it. Main
// thread only; the coroutine handlers suspend while they await the hotword
// store, a permission request or a provider's service, and resume on the main
// thread.
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/control/AudioInputDevices.h"
#include "quillo/control/ControlResponse.h"
#include "quillo/control/ProviderCheckEnvironment.h"
#include "quillo/control/QueryItems.h"

class QUrl;

namespace quillo::settings {
class SettingsStore;
class ProviderStore;
} // namespace quillo::settings
namespace quillo::platform {
class PermissionClient;
}
namespace quillo::hotword {
class HotwordStore;
}
namespace quillo::app {
class InteractionReliabilityStore;
}
namespace quillo::inference::transcribe::session {
class RealtimeSessionAdapter;
struct WebSocketRequest;
} // namespace quillo::inference::transcribe::session

namespace quillo::control {

class ControlRouter {
public:
    using Body = std::optional<std::string>;

    // `builtinModelsRoot` is where the model listing and the model files
    // check look for model folders (the models folder of the data folder in
    // the running application). `providerChecks` is what the provider
    // endpoints and checks read credentials, time and service addresses from.
    ControlRouter(settings::SettingsStore &settings, platform::PermissionClient &permissionClient,
                  hotword::HotwordStore &hotwordStore, settings::ProviderStore &providerStore,
                  app::InteractionReliabilityStore &reliabilityStore, AudioInputDevices &audioDevices,
                  std::filesystem::path builtinModelsRoot, ProviderCheckEnvironment providerChecks);

    settings::SettingsStore &settings() const { return m_settings; }
    platform::PermissionClient &permissionClient() const { return m_permissionClient; }
    hotword::HotwordStore &hotwordStore() const { return m_hotwordStore; }
    settings::ProviderStore &providerStore() const { return m_providerStore; }
    app::InteractionReliabilityStore &reliabilityStore() const { return m_reliabilityStore; }

    // One request: the method and the request target as sent (query
    // included), the body when the request had one. Every outcome is a reply.
    QCoro::Task<ControlResponse> handle(std::string method, std::string path, Body body);

    // Service banner, health, status, onboarding, models, devices, actions.
    ControlResponse getBanner() const;
    // The stored port, which the listener may not use yet.
    ControlResponse getHealth() const;
    ControlResponse getStatus() const;
    ControlResponse getOnboardingState() const;
    ControlResponse completeOnboarding();
    ControlResponse resetOnboarding();
    ControlResponse getBuiltinModels() const;
    const std::filesystem::path &builtinModelsRootDirectory() const { return m_builtinModelsRoot; }
    ControlResponse getAudioDevices() const;
    // Neither test is wired to anything yet: both answer 501.
    ControlResponse testMic() const;
    ControlResponse testTranscribe(const Body &body) const;
    ControlResponse openKeyboardSettings();

    // The settings tree, the AI and general views, and rule-text validation.
    ControlResponse getSettings() const;
    ControlResponse updateSettings(const Body &body);
    ControlResponse getAISettings() const;
    ControlResponse updateAISettings(const Body &body);
    ControlResponse getGeneralSettings() const;
    ControlResponse updateGeneralSettings(const Body &body);
    ControlResponse validateSettings(const Body &body) const;
    // The hotkey payload, with "holdThresholdMs" when asked and "warning"
    // while the Fn/Globe conflict exists.
    nlohmann::json hotkeyResponse(bool includeHoldThreshold) const;

    // Permissions: read without prompting, or requested (which may prompt or
    // open a settings pane).
    nlohmann::json getPermissionsObject() const;
    ControlResponse getPermissions() const;
    QCoro::Task<ControlResponse> requestPermission(Body body);

    // Hotwords: the document, its whole replacement, an import into the
    // import group, and the enabled terms as plain text.
    QCoro::Task<ControlResponse> getHotwords();
    QCoro::Task<ControlResponse> updateHotwords(Body body);
    QCoro::Task<ControlResponse> importHotwords(Body body);
    QCoro::Task<ControlResponse> exportHotwords();

    // Providers: the list, one provider, create, change, delete, and the old
    // key route, which only refuses. A provider's JSON never carries a
    // credential, only whether one is cached ("hasAPIKey").
    ControlResponse getProviders() const;
    ControlResponse createProvider(const Body &body);
    ControlResponse getProvider(const Uuid &id) const;
    ControlResponse updateProvider(const Uuid &id, const Body &body);
    ControlResponse deleteProvider(const Uuid &id);
    ControlResponse updateProviderAPIKey(const Uuid &id, const Body &body) const;

    // The provider object and the kind's "config" object.
    nlohmann::json providerToDict(const AIProviderConfig &provider) const;
    static nlohmann::json providerKindConfigToDict(const ProviderKind &kind);
    // A kind from the "kind" and "config" members of a request object: exact
    // kind names, a "config" that is absent or not an object read as empty,
    // optional members of another type read as absent.
    static std::optional<ProviderKind> providerKindFromJSON(const nlohmann::json &object);

    // Provider checks: can a configuration reach its service with its
    // credential? Every outcome is a 200 check result {"valid", "error",
    // "path"}; nothing is stored. The preview takes the key from the body
    // and sends it where the body says; the stored check takes the cached
    // token and sends it only over https/wss (plain only to this machine) and
    // only to the hosts its key belongs to.
    QCoro::Task<ControlResponse> validateProviderPreview(Body body);
    QCoro::Task<ControlResponse> validateProvider(Uuid id);
    QCoro::Task<ControlResponse> validateChatProviderPreview(std::string baseURL, std::optional<std::string> apiKey);
    QCoro::Task<ControlResponse> validateTranscribeProviderPreview(ProviderKind kind, std::optional<std::string> apiKey);
    QCoro::Task<ControlResponse> validateChatProvider(AIProviderConfig provider);
    QCoro::Task<ControlResponse> validateTranscribeProvider(AIProviderConfig provider);
    QCoro::Task<ControlResponse>
    validateRealtimeProvider(std::string baseURL, std::optional<std::string> model, std::optional<std::string> apiKey,
                             std::shared_ptr<const inference::transcribe::session::RealtimeSessionAdapter> adapter);
    QCoro::Task<ControlResponse> validateVolcengineRealtimeProvider(std::optional<std::string> apiKey);

private:
    // Where a cached token is used, the rule it must pass first.
    struct TokenRule {
        std::string cacheKey;
    };
    QCoro::Task<ControlResponse> runChatCheck(std::string baseURL, std::string key, std::optional<TokenRule> rule);
    QCoro::Task<ControlResponse>
    runRealtimeProbe(std::string baseURL, std::optional<std::string> model, std::optional<std::string> apiKey,
                     std::shared_ptr<const inference::transcribe::session::RealtimeSessionAdapter> adapter,
                     std::optional<TokenRule> rule);
    QCoro::Task<ControlResponse> runVolcengineProbe(std::optional<std::string> apiKey, std::optional<TokenRule> rule);
    QCoro::Task<ControlResponse> pingProbe(inference::transcribe::session::WebSocketRequest request);
    ControlResponse modelFilesCheck(const std::string &model) const;
    std::optional<std::string> cachedToken(const ProviderKind &kind) const;
    bool tokenMayTravelTo(const TokenRule &rule, const QUrl &url, bool webSocket) const;

    settings::SettingsStore &m_settings;
    platform::PermissionClient &m_permissionClient;
    hotword::HotwordStore &m_hotwordStore;
    settings::ProviderStore &m_providerStore;
    app::InteractionReliabilityStore &m_reliabilityStore;
    AudioInputDevices &m_audioDevices;
    std::filesystem::path m_builtinModelsRoot;
    ProviderCheckEnvironment m_providerChecks;

    // Dispatch and the reliability diagnostics, gated by QUILLO_DEBUG_RELIABILITY.
public:
    // Reads one environment variable; nothing when it is unset.
    using EnvironmentLookup = std::function<std::optional<std::string>(const std::string &name)>;
    // Replaces the process environment (tests); an empty lookup restores it.
    void setEnvironmentLookup(EnvironmentLookup lookup) { m_environment = std::move(lookup); }
    bool isReliabilityDebugEnabled() const;
    ControlResponse getReliabilitySnapshot() const;
    ControlResponse getReliabilityEvents(const QueryItems &queryItems) const;
    ControlResponse getReliabilityHotkeyTrace(const QueryItems &queryItems) const;
    ControlResponse replayReliabilityEvents(const Body &body) const;
    ControlResponse injectReliabilityEvent(const Body &body);
    ControlResponse getReliabilityFaults() const;
    ControlResponse configureReliabilityFaults(const Body &body);

private:
    // The provider routes with an identifier; nothing for a path outside them.
    QCoro::Task<std::optional<ControlResponse>> handleDynamicRoute(std::string method, std::string routePath, Body body);
    EnvironmentLookup m_environment; // empty: the process environment
};

} // namespace quillo::control
