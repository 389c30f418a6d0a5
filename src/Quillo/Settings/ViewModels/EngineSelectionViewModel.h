#pragma once
// The model behind the Transcribe page's engine and model cards and the Home
// page's engine label. It turns card taps into decisions of the selection
// policy and carries them out: the selection goes into the settings, the
// chosen model into the built-in provider, switches go through the switch
// coordinator and downloads through the download coordinator, both owned here.
// It mirrors the provider-switch phase for the pages.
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

#include "Diagnostics/MLXCompatibilityStatus.h"
#include "Domain/Transcribe/EngineType.h"
#include "Domain/Transcribe/ProviderSwitchCoordinator.h"
#include "Domain/Transcribe/TranscribeSelectionPolicy.h"
#include "Models/BuiltinModelInstalling.h"
#include "Models/ModelDownloadCoordinator.h"
#include "Models/ModelDownloadState.h"
#include "Models/ModelVariant.h"
#include "Settings/ProviderStore.h"
#include "Settings/SettingsStore.h"
#include "Startup/ObservedChange.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/core/ProviderLifecycle.h"

namespace quillo::settings {

// Where the provider-switch phase is read from: the central model's
// lifecycle phase (idle with no target once the model is gone) and the
// change of that phase.
struct ProviderSwitchPhaseSource {
    std::function<core::LifecyclePhase()> phase;
    startup::ObservedChange changes;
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
    using ModelStates = std::map<models::ModelVariant, models::ModelDownloadState>;

    struct Dependencies {
        // Downloads model packages; handed to the download coordinator made here.
        std::unique_ptr<models::BuiltinModelInstalling> builtinModelInstaller;
        // Switches the running provider to the selected one.
        app::ProviderSwitchCoordinator::SwitchOperation switchToSelectedProvider;
        // Without one, the switch coordinator's own phase is mirrored.
        std::optional<ProviderSwitchPhaseSource> providerSwitchPhaseSource;
        // Made here when not given.
        std::unique_ptr<app::ProviderSwitchCoordinator> providerSwitchCoordinator;
        std::unique_ptr<models::ModelDownloadCoordinator> modelDownloadCoordinator;
        // Whether this machine can run the on-device model; asked once. Default:
        // the tensor backend is present and there are 8 GiB of memory.
        std::function<diagnostics::MLXCompatibilityStatus()> compatibility;
        // Where model packages lie; default: MLXModelDirectoryResolver::modelsRootDirectory().
        std::filesystem::path modelsRoot;
    };

    EngineSelectionViewModel(SettingsStore &settings, ProviderStore &providerStore, Dependencies dependencies,
                             QObject *parent = nullptr);
    ~EngineSelectionViewModel() override;

    app::EngineType selectedEngine() const { return m_selectedEngine; }
    std::optional<app::EngineType> engineExpanded() const { return m_engineExpanded; }
    models::ModelVariant activeModel() const { return m_activeModel; }
    const core::LifecyclePhase &providerSwitchPhase() const { return m_providerSwitchPhase; }
    const ModelStates &modelStates() const { return m_modelStates; }
    const diagnostics::MLXCompatibilityStatus &mlxCompatibility() const { return m_mlxCompatibility; }
    const std::string &currentEngine() const { return m_currentEngine; }

    // DashScope, then Volcengine, each only when a transcription provider serves it.
    std::vector<app::EngineType> cloudProviderEngines() const;
    // The mirrored phase or the switch coordinator's own phase is switching.
    bool isModelSwitching() const;

    app::ProviderSwitchCoordinator &providerSwitchCoordinator() { return *m_providerSwitchCoordinator; }
    models::ModelDownloadCoordinator &modelDownloadCoordinator() { return *m_modelDownloadCoordinator; }

    // A card tap: `engine` is chosen and `expansionAnchor` names the card that
    // expands (the cloud card's key is dashscope). With `allowsCollapseWhenExpanded`
    // a tap on the expanded card collapses it. When the on-device engine cannot
    // run or a switch is under way, the tap only expands or collapses.
    void applyEngineSelection(app::EngineType engine, app::EngineType expansionAnchor, bool allowsCollapseWhenExpanded);
    // A model card tap: makes an installed variant the built-in provider's model
    // and switches to it.
    void selectModel(models::ModelVariant variant);
    // The download and retry buttons.
    void startDownload(models::ModelVariant variant);
    void retryDownload(models::ModelVariant variant) { startDownload(variant); }
    // The cloud engine the cloud card offers.
    app::EngineType preferredCloudProviderEngine() const;

    // The same taps by raw name, for the pages; unknown names are ignored.
    Q_INVOKABLE void applyEngineSelection(const QString &engine, const QString &expansionAnchor,
                                          bool allowsCollapseWhenExpanded);
    Q_INVOKABLE void selectModel(const QString &variant);
    Q_INVOKABLE void startDownload(const QString &variant);
    Q_INVOKABLE void retryDownload(const QString &variant);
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
    static models::ModelDownloadState stateForVariant(models::ModelVariant variant, const std::filesystem::path &root);
    static ModelStates builtinModelStates(const std::filesystem::path &root);
    static std::set<models::ModelVariant> installedBuiltinVariants(const std::filesystem::path &root);
    // The variant whose resolved model identifier this is (exact match); turbo for any other.
    static models::ModelVariant variant(const std::string &resolvedModelId);
    // The model of the selected built-in provider, else of the first on-device provider.
    static std::optional<models::ModelVariant> persistedBuiltinModelVariant(std::optional<Uuid> selectedProviderId,
                                                                            const std::vector<AIProviderConfig> &providers);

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
    void applyTranscribeProviderSelection(app::EngineType engine);
    std::optional<AIProviderConfig> selectedTranscribeProvider() const;
    bool isCurrentProviderOnDevice() const;
    app::TranscribeSelectionDecision transcribeSelectionDecision(app::TranscribeSelectionInput::Trigger trigger) const;
    void applyPersistedProviderEffects(const std::vector<app::TranscribeSelectionEffect> &effects);
    std::string currentEngineLabel(const std::optional<Uuid> &providerId, app::EngineType fallback) const;
    void refreshModelStates();
    void requestSwitchAfterModelSelection(models::ModelVariant variant);

    void setSelectedEngine(app::EngineType engine);
    void setEngineExpanded(std::optional<app::EngineType> engine);
    void toggleExpansion(app::EngineType anchor);
    void setActiveModel(models::ModelVariant variant);
    void setProviderSwitchPhase(core::LifecyclePhase phase);
    void setModelStates(ModelStates states);
    void setModelState(models::ModelVariant variant, models::ModelDownloadState state);
    void setCurrentEngine(std::string label);
    void updateModelSwitching();

    SettingsStore &m_settings;
    ProviderStore &m_providerStore;
    std::filesystem::path m_modelsRoot;
    // Declared before the download coordinator, which uses it until it goes.
    std::unique_ptr<models::BuiltinModelInstalling> m_builtinModelInstaller;
    std::unique_ptr<app::ProviderSwitchCoordinator> m_providerSwitchCoordinator;
    std::unique_ptr<models::ModelDownloadCoordinator> m_modelDownloadCoordinator;
    std::optional<ProviderSwitchPhaseSource> m_providerSwitchPhaseSource;
    QMetaObject::Connection m_providerSwitchObservation;

    app::EngineType m_selectedEngine = app::EngineType::dashscope;
    std::optional<app::EngineType> m_engineExpanded = app::EngineType::dashscope;
    models::ModelVariant m_activeModel = models::ModelVariant::turbo;
    core::LifecyclePhase m_providerSwitchPhase = core::LifecycleIdle{core::ProviderTarget::none()};
    ModelStates m_modelStates;
    diagnostics::MLXCompatibilityStatus m_mlxCompatibility;
    std::string m_currentEngine = std::string(ProviderPresets::dashScopeName);
    bool m_lastModelSwitching = false;
};

} // namespace quillo::settings
