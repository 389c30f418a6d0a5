#pragma once
// The model behind the Transcribe page's engine and model cards and the Home
// page's engine label. It turns card taps into decisions of the selection
// policy and carries them out: the selection goes into the settings, the
// chosen model into the built-in provider, switches go through the switch
// coordinator (owned here) and downloads through the download coordinator
// (owned here, or one that outlives the model so that a download goes on
// after it and the next model shows its progress). It mirrors the
// provider-switch phase for the pages.
//
// Main thread only. The settings and provider stores must outlive it. Every
// callback it hands out holds it weakly; release ends the phase mirror.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/core/ProviderLifecycle.h"
#include "quillo/domain/transcribe/EngineType.h"
#include "quillo/domain/transcribe/ModelDownloadCoordinator.h"
#include "quillo/domain/transcribe/ProviderSwitchCoordinator.h"
#include "quillo/domain/transcribe/TranscribeSelectionPolicy.h"
#include "quillo/models/ModelDownloadState.h"
#include "quillo/models/ModelVariant.h"
#include "quillo/models/BuiltinModelInstalling.h"
#include "quillo/settings/ObservedChange.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::mainui::dashboard::viewmodels {

// Where the provider-switch phase is read from: the central model's
// lifecycle phase (idle with no target once the model is gone) and the
// change of that phase.
struct ProviderSwitchPhaseSource {
    std::function<core::LifecyclePhase()> phase;
    settings::ObservedChange changes;
};

class EngineSelectionViewModel final : public QObject {
    Q_OBJECT
    // Raw engine and variant names ("mlx", "dashscope", "volcengine"; "turbo" ...).
    Q_PROPERTY(QString selectedEngine READ selectedEngineName NOTIFY selectedEngineChanged)
    // Empty when every card is collapsed.
    Q_PROPERTY(QString engineExpanded READ engineExpandedName NOTIFY engineExpandedChanged)
    Q_PROPERTY(QString activeModel READ activeModelName NOTIFY activeModelChanged)
    // Variant name -> {"state": "downloading"|"failed"|"installed"|"available", "progress", "message"}.
    Q_PROPERTY(QVariantMap modelStates READ modelStatesMap NOTIFY modelStatesChanged)
    // "idle", "switching" or "error".
    Q_PROPERTY(QString providerSwitchPhase READ providerSwitchPhaseName NOTIFY providerSwitchPhaseChanged)
    Q_PROPERTY(bool isModelSwitching READ isModelSwitching NOTIFY isModelSwitchingChanged)
    Q_PROPERTY(bool mlxCompatible READ mlxCompatible CONSTANT)
    Q_PROPERTY(QString mlxCompatibilityMessage READ mlxCompatibilityMessage CONSTANT)
    Q_PROPERTY(QString currentEngine READ currentEngineText NOTIFY currentEngineChanged)
    Q_PROPERTY(QStringList cloudProviderEngines READ cloudProviderEngineNames NOTIFY cloudProviderEnginesChanged)

public:
    using ModelStates = std::map<quillo::models::ModelVariant, quillo::models::ModelDownloadState>;

    struct Dependencies {
        // Downloads model packages; handed to the download coordinator made here.
        std::unique_ptr<quillo::models::BuiltinModelInstalling> builtinModelInstaller;
        // Switches the running provider to the selected one.
        domain::transcribe::ProviderSwitchCoordinator::SwitchOperation switchToSelectedProvider;
        // Without one, the switch coordinator's own phase is mirrored.
        std::optional<ProviderSwitchPhaseSource> providerSwitchPhaseSource;
        // Made here when not given.
        std::unique_ptr<domain::transcribe::ProviderSwitchCoordinator> providerSwitchCoordinator;
        std::unique_ptr<domain::transcribe::ModelDownloadCoordinator> modelDownloadCoordinator;
        // A coordinator that outlives the model, used in place of one of its
        // own (the installer is then not needed); the model observes it while
        // it lives.
        domain::transcribe::ModelDownloadCoordinator *sharedModelDownloadCoordinator = nullptr;
        // Whether this machine can run the on-device model; asked once. Default:
        // the tensor backend is present and there are 8 GiB of memory.
        std::function<app::MLXCompatibilityStatus()> compatibility;
        // Where model packages lie; default: MLXModelDirectoryResolver::modelsRootDirectory().
        std::filesystem::path modelsRoot;
    };

    EngineSelectionViewModel(settings::SettingsStore &settings, settings::ProviderStore &providerStore,
                             Dependencies dependencies,
                             QObject *parent = nullptr);
    ~EngineSelectionViewModel() override;

    domain::transcribe::EngineType selectedEngine() const { return m_selectedEngine; }
    std::optional<domain::transcribe::EngineType> engineExpanded() const { return m_engineExpanded; }
    quillo::models::ModelVariant activeModel() const { return m_activeModel; }
    const core::LifecyclePhase &providerSwitchPhase() const { return m_providerSwitchPhase; }
    const ModelStates &modelStates() const { return m_modelStates; }
    const app::MLXCompatibilityStatus &mlxCompatibility() const { return m_mlxCompatibility; }
    const std::string &currentEngine() const { return m_currentEngine; }
    // The folder holding one folder per on-device model package.
    const std::filesystem::path &modelsRoot() const { return m_modelsRoot; }

    // DashScope, then Volcengine, each only when a transcription provider serves it.
    std::vector<domain::transcribe::EngineType> cloudProviderEngines() const;
    // The mirrored phase or the switch coordinator's own phase is switching.
    bool isModelSwitching() const;

    domain::transcribe::ProviderSwitchCoordinator &providerSwitchCoordinator() { return *m_providerSwitchCoordinator; }
    domain::transcribe::ModelDownloadCoordinator &modelDownloadCoordinator() { return *m_modelDownloadCoordinator; }

    // A card tap: `engine` is chosen and `expansionAnchor` names the card that
    // expands (the cloud card's key is dashscope). With `allowsCollapseWhenExpanded`
    // a tap on the expanded card collapses it. When the on-device engine cannot
    // run or a switch is under way, the tap only expands or collapses.
    void applyEngineSelection(domain::transcribe::EngineType engine, domain::transcribe::EngineType expansionAnchor,
                              bool allowsCollapseWhenExpanded);
    // A model card tap: makes an installed variant the built-in provider's model
    // and switches to it.
    void selectModel(quillo::models::ModelVariant variant);
    // The download and retry buttons.
    void startDownload(quillo::models::ModelVariant variant);
    void retryDownload(quillo::models::ModelVariant variant) { startDownload(variant); }
    // The cloud engine the cloud card offers.
    domain::transcribe::EngineType preferredCloudProviderEngine() const;

    // The same taps by raw name, for the pages; unknown names are ignored.
    Q_INVOKABLE void applyEngineSelection(const QString &engine, const QString &expansionAnchor,
                                          bool allowsCollapseWhenExpanded);
    Q_INVOKABLE void selectModel(const QString &variant);
    Q_INVOKABLE void startDownload(const QString &variant);
    Q_INVOKABLE void retryDownload(const QString &variant);
    // The Cancel button: the download coordinator's cancelDownload.
    Q_INVOKABLE void cancelDownload(const QString &variant);
    Q_INVOKABLE QString preferredCloudProviderEngineName() const;

    QString selectedEngineName() const;
    QString engineExpandedName() const;
    QString activeModelName() const;
    QVariantMap modelStatesMap() const;
    QString providerSwitchPhaseName() const;
    bool mlxCompatible() const { return m_mlxCompatibility.isCompatible(); }
    QString mlxCompatibilityMessage() const;
    QString currentEngineText() const { return QString::fromStdString(m_currentEngine); }
    QStringList cloudProviderEngineNames() const;

    // On-disk state of a variant: installed when its model folder lacks no required file.
    static quillo::models::ModelDownloadState stateForVariant(quillo::models::ModelVariant variant,
                                                              const std::filesystem::path &root);
    static ModelStates builtinModelStates(const std::filesystem::path &root);
    // A download coordinator over `installer` (which must outlive it) for the
    // packages under `root`, as the model makes for itself.
    static std::unique_ptr<domain::transcribe::ModelDownloadCoordinator>
    makeModelDownloadCoordinator(quillo::models::BuiltinModelInstalling &installer, const std::filesystem::path &root);
    static std::set<quillo::models::ModelVariant> installedBuiltinVariants(const std::filesystem::path &root);
    // The variant whose resolved model identifier this is (exact match); turbo for any other.
    static quillo::models::ModelVariant variant(const std::string &resolvedModelId);
    // The model of the selected built-in provider, else of the first on-device provider.
    static std::optional<quillo::models::ModelVariant>
    persistedBuiltinModelVariant(std::optional<Uuid> selectedProviderId, const std::vector<AIProviderConfig> &providers);

Q_SIGNALS:
    void selectedEngineChanged();
    void engineExpandedChanged();
    void activeModelChanged();
    void providerSwitchPhaseChanged();
    void isModelSwitchingChanged();
    void modelStatesChanged();
    void currentEngineChanged();
    void cloudProviderEnginesChanged();

private:
    void hydrateFromSettings();
    void startProviderSwitchObservation();
    void syncProviderSwitchPhase();
    void applyTranscribeProviderSelection(domain::transcribe::EngineType engine);
    std::optional<AIProviderConfig> selectedTranscribeProvider() const;
    bool isCurrentProviderOnDevice() const;
    domain::transcribe::TranscribeSelectionDecision
    transcribeSelectionDecision(domain::transcribe::TranscribeSelectionInput::Trigger trigger) const;
    void applyPersistedProviderEffects(const std::vector<domain::transcribe::TranscribeSelectionEffect> &effects);
    std::string currentEngineLabel(const std::optional<Uuid> &providerId,
                                   domain::transcribe::EngineType fallback) const;
    void refreshModelStates();
    void requestSwitchAfterModelSelection(quillo::models::ModelVariant variant);

    void setSelectedEngine(domain::transcribe::EngineType engine);
    void setEngineExpanded(std::optional<domain::transcribe::EngineType> engine);
    void toggleExpansion(domain::transcribe::EngineType anchor);
    void setActiveModel(quillo::models::ModelVariant variant);
    void setProviderSwitchPhase(core::LifecyclePhase phase);
    void setModelStates(ModelStates states);
    void setModelState(quillo::models::ModelVariant variant, quillo::models::ModelDownloadState state);
    void setCurrentEngine(std::string label);
    void updateModelSwitching();

    settings::SettingsStore &m_settings;
    settings::ProviderStore &m_providerStore;
    std::filesystem::path m_modelsRoot;
    // Declared before the download coordinator, which uses it until it goes.
    std::unique_ptr<quillo::models::BuiltinModelInstalling> m_builtinModelInstaller;
    std::unique_ptr<domain::transcribe::ProviderSwitchCoordinator> m_providerSwitchCoordinator;
    std::unique_ptr<domain::transcribe::ModelDownloadCoordinator> m_ownModelDownloadCoordinator;
    domain::transcribe::ModelDownloadCoordinator *m_modelDownloadCoordinator = nullptr; // own or shared
    std::optional<ProviderSwitchPhaseSource> m_providerSwitchPhaseSource;
    QMetaObject::Connection m_providerSwitchObservation;

    domain::transcribe::EngineType m_selectedEngine = domain::transcribe::EngineType::dashscope;
    std::optional<domain::transcribe::EngineType> m_engineExpanded = domain::transcribe::EngineType::dashscope;
    quillo::models::ModelVariant m_activeModel = quillo::models::ModelVariant::turbo;
    core::LifecyclePhase m_providerSwitchPhase = core::LifecycleIdle{core::ProviderTarget::none()};
    ModelStates m_modelStates;
    app::MLXCompatibilityStatus m_mlxCompatibility;
    std::string m_currentEngine = std::string(settings::ProviderPresets::dashScopeName);
    bool m_lastModelSwitching = false;
};

} // namespace quillo::mainui::dashboard::viewmodels
