#pragma once
// Every user setting, in memory and observable property by property, each
// mirrored into the user defaults under a fixed key. Every assignment is
// written through at once (also one that changes nothing); observers of a
// property are told only when its value changed. The speech threshold and the
// hotkey always hold normalised values. Creation runs a one-shot keychain
// cleanup and the load, which adopts, converts or removes keys of older
// releases. Main thread only; the Fn usage reader may run on any thread.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/domain/ITN/ITNNormalizer.h"
#include "quillo/domain/TextReplacement/TextReplacementEngineCache.h"
#include "quillo/postprocessing/PostProcessingSettings.h"
#include "quillo/settings/HotkeyConfig.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::settings {

namespace SettingsKeys {
inline constexpr std::string_view transcribeProviderId = "transcribeProviderId";
inline constexpr std::string_view lastCloudTranscribeProviderId = "lastCloudTranscribeProviderId";
inline constexpr std::string_view rewriteProviderId = "rewriteProviderId";
inline constexpr std::string_view chatProviderId = "chatProviderId";
inline constexpr std::string_view language = "language";
inline constexpr std::string_view hotkeyConfig = "hotkeyConfig";
inline constexpr std::string_view holdThresholdMs = "holdThresholdMs";
inline constexpr std::string_view vadThreshold = "vadThreshold";
inline constexpr std::string_view muteSystemAudio = "muteSystemAudio";
inline constexpr std::string_view showHUD = "showHUD";
inline constexpr std::string_view playSound = "playSound";
inline constexpr std::string_view streamingSubtitleHUDEnabled = "streamingSubtitleHUDEnabled";
inline constexpr std::string_view debugTraceEnabled = "debugTraceEnabled";
inline constexpr std::string_view reportEmail = "reportEmail";
inline constexpr std::string_view launchAtLogin = "launchAtLogin";
inline constexpr std::string_view textReplacementEnabled = "textReplacementEnabled";
inline constexpr std::string_view hotwordCorrectionEnabled = "hotwordCorrectionEnabled";
inline constexpr std::string_view disableHotwordsInComposeMode = "disableHotwordsInComposeMode";
inline constexpr std::string_view itnEnabled = "itnEnabled";
inline constexpr std::string_view textReplacementDSL = "textReplacementDSL";
inline constexpr std::string_view controlServerEnabled = "controlServerEnabled";
inline constexpr std::string_view controlServerPort = "controlServerPort";
inline constexpr std::string_view modelDownloadBaseURL = "modelDownloadBaseURL";
inline constexpr std::string_view onboardingCompleted = "onboardingCompleted";
inline constexpr std::string_view askAISearchHost = "askAISearchHost";
// Not settings: markers and keys of older releases.
inline constexpr std::string_view migratedTranscribeProviderId = "migratedTranscribeProviderId";
inline constexpr std::string_view legacyHotkeyKeyCode = "hotkeyKeyCode";
inline constexpr std::string_view legacyHotkeyModifier = "hotkeyModifier";
inline constexpr std::string_view selectedMicrophone = "selectedMicrophone";
inline constexpr std::string_view itnPackageURL = "itnPackageURL";
inline constexpr std::string_view controlServerInitialized = "controlServerInitialized";
inline constexpr std::string_view legacyProviderSecretCleanup = "legacyProviderSecretCleanup.v1";
inline constexpr std::string_view legacyOpenAIKeychainItem = "openAIAPIKey";
} // namespace SettingsKeys

namespace SettingsDefaults {
inline constexpr std::int64_t holdThresholdMs = 200;
inline constexpr float vadThreshold = -42.0f;
inline constexpr std::int64_t controlServerPort = 51888;
// The web search whose results page "/search?q=…" the result card's "Ask AI" opens.
inline constexpr std::string_view askAISearchHost = "www.google.com";
} // namespace SettingsDefaults

// The speech threshold in dBFS: a fraction 0..1 maps onto -60..-20, above 1
// gives -20, negative values are clamped to -80..-10, NaN and infinities -42.
float normalizedVADThreshold(float value);

class SettingsStore : public QObject, public postprocessing::PostProcessingSettings {
    Q_OBJECT

public:
    // Reads the system's Fn-key usage setting; nothing when it cannot.
    using FnGlobeUsageReader = std::function<std::optional<std::int64_t>()>;
    // Deletes one keychain item of the application by account; reports nothing.
    using DeleteKeychainItem = std::function<void(std::string_view account)>;

    // A system action sits on the Fn/Globe key, so each press also runs it.
    struct FnGlobeConflictWarning {
        std::string message;
        std::string systemAction;
        std::string keyboardSettingsURL;
        friend bool operator==(const FnGlobeConflictWarning &, const FnGlobeConflictWarning &) = default;
    };
    static constexpr std::string_view kFnGlobeConflictMessage =
        "Fn/Globe key is assigned to a system action. Set 'Press 🌐 key to' to 'Do Nothing' to avoid conflicts.";
    // No desktop has a settings page for a system action on that key, so there
    // is no address to open.
    static constexpr std::string_view keyboardSettingsURL = "";

    // The desktop keeps no setting of its own on the Fn key: always nothing.
    static std::optional<std::int64_t> readFnGlobeUsageType();
    // "Do Nothing" for 0, else "System action (<value>)".
    static std::string fnGlobeActionName(std::int64_t usage);

    // `defaults` and `providerStore` must outlive the store. An empty reader
    // means readFnGlobeUsageType(); an empty keychain function skips the
    // keychain deletion (its marker is still set).
    SettingsStore(UserDefaults &defaults, ProviderStore &providerStore, FnGlobeUsageReader fnGlobeUsageReader = {},
                  DeleteKeychainItem deleteKeychainItem = {}, QObject *parent = nullptr);

    const std::optional<Uuid> &transcribeProviderId() const { return m_transcribeProviderId; }
    const std::optional<Uuid> &lastCloudTranscribeProviderId() const { return m_lastCloudTranscribeProviderId; }
    const std::optional<Uuid> &rewriteProviderId() const { return m_rewriteProviderId; }
    const std::optional<Uuid> &chatProviderId() const { return m_chatProviderId; }
    const std::string &language() const { return m_language; }
    const HotkeyConfig &hotkeyConfig() const { return m_hotkeyConfig; }
    std::int64_t holdThresholdMs() const { return m_holdThresholdMs; }
    float vadThreshold() const { return m_vadThreshold; }
    bool muteSystemAudio() const { return m_muteSystemAudio; }
    bool showHUD() const { return m_showHUD; }
    bool playSound() const { return m_playSound; }
    bool streamingSubtitleHUDEnabled() const { return m_streamingSubtitleHUDEnabled; }
    bool debugTraceEnabled() const override { return m_debugTraceEnabled; }
    const std::string &reportEmail() const { return m_reportEmail; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Why the last bringing of the login registration in line with
    // launchAtLogin failed; empty after a success. Memory only.
    const std::string &launchAtLoginFailure() const { return m_launchAtLoginFailure; }
    bool textReplacementEnabled() const override { return m_textReplacementEnabled; }
    bool hotwordCorrectionEnabled() const { return m_hotwordCorrectionEnabled; }
    bool disableHotwordsInComposeMode() const { return m_disableHotwordsInComposeMode; }
    bool itnEnabled() const override { return m_itnEnabled; }
    domain::ITNInstallState itnInstallState() const override { return m_itnInstallState; }
    std::string textReplacementDSL() const override { return m_textReplacementDSL; }
    bool controlServerEnabled() const { return m_controlServerEnabled; }
    std::int64_t controlServerPort() const { return m_controlServerPort; }
    const std::string &modelDownloadBaseURL() const { return m_modelDownloadBaseURL; }
    bool onboardingCompleted() const { return m_onboardingCompleted; }
    const std::string &askAISearchHost() const { return m_askAISearchHost; }

    void setTranscribeProviderId(std::optional<Uuid> value);
    void setLastCloudTranscribeProviderId(std::optional<Uuid> value);
    void setRewriteProviderId(std::optional<Uuid> value);
    void setChatProviderId(std::optional<Uuid> value);
    void setLanguage(std::string value);
    void setHotkeyConfig(HotkeyConfig value);
    void setHoldThresholdMs(std::int64_t value);
    void setVadThreshold(float value);
    void setMuteSystemAudio(bool value);
    void setShowHUD(bool value);
    void setPlaySound(bool value);
    void setStreamingSubtitleHUDEnabled(bool value);
    void setDebugTraceEnabled(bool value);
    void setReportEmail(std::string value);
    void setLaunchAtLogin(bool value);
    // Memory only: nothing is written.
    void setLaunchAtLoginFailure(std::string value);
    void setTextReplacementEnabled(bool value);
    void setHotwordCorrectionEnabled(bool value);
    void setDisableHotwordsInComposeMode(bool value);
    void setITNEnabled(bool value);
    // Memory only: nothing is written.
    void setITNInstallState(domain::ITNInstallState value);
    void setTextReplacementDSL(std::string value);
    void setControlServerEnabled(bool value);
    void setControlServerPort(std::int64_t value);
    void setModelDownloadBaseURL(std::string value);
    void setOnboardingCompleted(bool value);
    // An empty host stands for the default one.
    void setAskAISearchHost(std::string value);

    // The transcription provider in force: the selection among the store's
    // transcription providers, else its first DashScope realtime provider,
    // else its first transcription provider.
    std::optional<AIProviderConfig> transcribeProvider() const { return transcribeProvider(m_providerStore); }
    std::optional<AIProviderConfig> transcribeProvider(const ProviderStore &store) const;
    // The selected provider of the whole list whatever its type, else the
    // first chat provider.
    std::optional<AIProviderConfig> chatProvider() const { return chatProvider(m_providerStore); }
    std::optional<AIProviderConfig> chatProvider(const ProviderStore &store) const;
    std::optional<AIProviderConfig> rewriteProvider() const { return rewriteProvider(m_providerStore); }
    std::optional<AIProviderConfig> rewriteProvider(const ProviderStore &store) const;

    // Nothing when replacement is off; otherwise the engine for the current
    // rules, parsed once per rule text.
    std::shared_ptr<const domain::TextReplacementEngine> makeTextReplacementEngine() override;

    // Read anew each time; only a Fn/Globe trigger calls the reader.
    std::optional<FnGlobeConflictWarning> fnGlobeConflictWarning() const;
    // The desktop has no keyboard setting for that key, so this opens nothing.
    void openKeyboardSettings();

Q_SIGNALS:
    void transcribeProviderIdChanged();
    void lastCloudTranscribeProviderIdChanged();
    void rewriteProviderIdChanged();
    void chatProviderIdChanged();
    void languageChanged();
    void hotkeyConfigChanged();
    void holdThresholdMsChanged();
    void vadThresholdChanged();
    void muteSystemAudioChanged();
    void showHUDChanged();
    void playSoundChanged();
    void streamingSubtitleHUDEnabledChanged();
    void debugTraceEnabledChanged();
    void reportEmailChanged();
    void launchAtLoginChanged();
    void launchAtLoginFailureChanged();
    void textReplacementEnabledChanged();
    void hotwordCorrectionEnabledChanged();
    void disableHotwordsInComposeModeChanged();
    void itnEnabledChanged();
    void itnInstallStateChanged();
    void textReplacementDSLChanged();
    void controlServerEnabledChanged();
    void controlServerPortChanged();
    void modelDownloadBaseURLChanged();
    void onboardingCompletedChanged();
    void askAISearchHostChanged();

private:
    template <class T>
    void assign(T &field, T value, void (SettingsStore::*changed)());
    void writeUuid(std::string_view key, const std::optional<Uuid> &value);
    void load();
    void normalizeTranscribeProviderSelectionIfNeeded();
    void persistHotkeyConfig();

    UserDefaults &m_defaults;
    ProviderStore &m_providerStore;
    FnGlobeUsageReader m_fnGlobeUsageReader;
    domain::TextReplacementEngineCache m_textReplacementCache;

    std::optional<Uuid> m_transcribeProviderId;
    std::optional<Uuid> m_lastCloudTranscribeProviderId;
    std::optional<Uuid> m_rewriteProviderId;
    std::optional<Uuid> m_chatProviderId;
    std::string m_language;
    HotkeyConfig m_hotkeyConfig = HotkeyConfig::defaultPushToTalk();
    std::int64_t m_holdThresholdMs = SettingsDefaults::holdThresholdMs;
    float m_vadThreshold = SettingsDefaults::vadThreshold;
    bool m_muteSystemAudio = true;
    bool m_showHUD = true;
    bool m_playSound = true;
    bool m_streamingSubtitleHUDEnabled = true;
    bool m_debugTraceEnabled = false;
    std::string m_reportEmail;
    bool m_launchAtLogin = false;
    bool m_textReplacementEnabled = false;
    bool m_hotwordCorrectionEnabled = false;
    bool m_disableHotwordsInComposeMode = false;
    bool m_itnEnabled = false;
    domain::ITNInstallState m_itnInstallState = domain::ITNInstallState::unknown();
    std::string m_launchAtLoginFailure;
    std::string m_textReplacementDSL = domain::TextReplacementEngine::defaultPunctuationDSL();
    bool m_controlServerEnabled = true;
    std::int64_t m_controlServerPort = SettingsDefaults::controlServerPort;
    std::string m_modelDownloadBaseURL;
    bool m_onboardingCompleted = false;
    std::string m_askAISearchHost{SettingsDefaults::askAISearchHost};
};

} // namespace quillo::settings
