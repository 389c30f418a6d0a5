#pragma once
// The list of configured providers, persisted in the user defaults under
// "ai.providers" as a JSON array. On creation it loads the list (converting the
// older flat form), runs its one-shot cleanups and makes sure the built-in
// provider (when this machine can run it) and the two preset cloud engines are
// present. add/update/delete save at once; assigning the whole list does not.
// Stored elements that this version cannot read (a kind from a newer release,
// a hand edit) stay invisible and are written back unchanged, after the
// readable ones, at every save. Observers learn of changes through
// providersChanged(). Main thread only.
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/ProviderConfigJson.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::settings {

namespace ProviderStoreKeys {
inline constexpr std::string_view storage = "ai.providers";
inline constexpr std::string_view cleanup = "providerCleanupCompleted.v2";
inline constexpr std::string_view assemblyAICleanup = "providerAssemblyAIRemoved.v1";
inline constexpr std::string_view providerAPIKeyCleanup = "providerAPIKeyCleanupCompleted.v1";
inline constexpr std::string_view migratedTranscribeProviderId = "migratedTranscribeProviderId";
inline constexpr std::string_view serverHost = "serverHost";
inline constexpr std::string_view serverPort = "serverPort";
} // namespace ProviderStoreKeys

namespace ProviderPresets {
inline constexpr std::string_view builtinName = "Built-in ASR";
inline constexpr std::string_view builtinModel = "qwen3-asr-0.6b-4bit";
inline constexpr std::string_view dashScopeName = "Lirant";
inline constexpr std::string_view dashScopeModel = "qwen3-asr-flash-realtime";
inline constexpr std::string_view volcengineName = "Ondrix";
} // namespace ProviderPresets

// Why an element of the stored list was left out at load.
struct ProviderLoadIssue {
    std::size_t index = 0;      // position in the stored array
    ProviderDecodeError error;  // why it did not read in the current form
};

class ProviderStore : public QObject {
    Q_OBJECT

public:
    // Called exactly once, during construction; an empty function asks this
    // machine (the CPU tensor backend and 8 GiB of physical memory).
    using CompatibilityProvider = std::function<app::MLXCompatibilityStatus()>;
    // Deletes every keychain item of the application whose account begins with
    // `prefix` and, when given, ends with `suffix`; reports nothing.
    using DeleteMatchingKeychainItems = std::function<void(std::string_view prefix, std::optional<std::string_view> suffix)>;

    // `defaults` must outlive the store. An empty keychain function skips the
    // one-shot keychain cleanup (its marker is still set).
    ProviderStore(UserDefaults &defaults, CompatibilityProvider compatibility,
                  DeleteMatchingKeychainItems deleteMatchingKeychainItems, QObject *parent = nullptr);

    const std::vector<AIProviderConfig> &providers() const { return m_providers; }
    // Replaces the list in memory (not saved); notifies only when it differs.
    void setProviders(std::vector<AIProviderConfig> providers);

    // The first provider with the id; nothing for no id.
    std::optional<AIProviderConfig> provider(std::optional<Uuid> id) const;
    // Appends and saves (no check for a duplicate id).
    void add(AIProviderConfig provider);
    // Replaces the first provider with the same id and saves; no such id: nothing.
    void update(const AIProviderConfig &provider);
    // Removes every provider with the id and saves, also when none had it.
    void deleteProvider(const Uuid &id);
    std::vector<AIProviderConfig> providers(AIProviderType type) const;
    std::optional<AIProviderConfig> firstProvider(AIProviderType type) const;

    // Stored elements that could not be read at load: left out of the list,
    // kept as stored and saved again behind it.
    const std::vector<ProviderLoadIssue> &loadIssues() const { return m_loadIssues; }

    // How an element of the older flat form is converted.
    struct LegacyProvider {
        Uuid id;
        std::string name;
        AIProviderType type = AIProviderType::transcribe;
        std::string baseURL;
        std::string model;
    };
    static AIProviderConfig migrateLegacyProvider(const LegacyProvider &legacy);

Q_SIGNALS:
    void providersChanged();

private:
    void load();
    void save();
    void cleanupRemovedProviders();
    void cleanupAssemblyAIProviders();
    void seedDefaultProviders(bool includeBuiltin);
    void ensureBuiltinTranscribeProvider();
    void ensurePresetRemoteProviders();
    void changedInPlace();

    UserDefaults &m_defaults;
    std::vector<AIProviderConfig> m_providers;
    std::vector<ProviderLoadIssue> m_loadIssues;
    // The unreadable elements in stored order, as compact JSON with their keys
    // in the order found.
    std::vector<std::string> m_unreadableEntries;
};

} // namespace quillo::settings
