/*
 * Decides which transcription engine and on-device model are in use, and carries that decision
 * out. Hydration and engine taps both gather the settings, the provider list and the models found
 * on disk into one input for TranscribeSelectionPolicy, then apply the effects it returns to the
 * settings, the download coordinator and the switch coordinator. Download progress comes back
 * through callbacks into m_modelStates, and an installed model may be activated through
 * selectModel. Switch progress comes back as a phase that is mirrored one event-loop turn later.
 * While a switch is running, engine taps only open or close sections and model taps only refresh a
 * card.
 */
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <type_traits>

#include "quillo/diagnostics/DiagnosticsReport.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/models/OnDeviceSupport.h"

namespace quillo::mainui::dashboard::viewmodels {

using domain::transcribe::ActivateModel;
using domain::transcribe::EngineType;
using domain::transcribe::ModelDownloadCoordinator;
using domain::transcribe::PersistProvider;
using domain::transcribe::ProviderResolver;
using domain::transcribe::ProviderSwitchCoordinator;
using domain::transcribe::StartDownload;
using domain::transcribe::SwitchProvider;
using domain::transcribe::TranscribeFallbackReason;
using domain::transcribe::TranscribeSelectionDecision;
using domain::transcribe::TranscribeSelectionEffect;
using domain::transcribe::TranscribeSelectionInput;
using domain::transcribe::TranscribeSelectionPolicy;
using domain::transcribe::engineTypeFromRawValue;
using domain::transcribe::rawValue;
using quillo::models::ModelDownloadState;
using quillo::models::ModelVariant;

namespace {

const ProviderResolver kResolver;

constexpr std::string_view kOnDeviceLabel = "On-device";

bool isOnDevice(const AIProviderConfig &provider)
{
    return provider.capabilities().executionDomain == ProviderExecutionDomain::onDevice;
}

bool isCloud(const AIProviderConfig &provider)
{
    return provider.capabilities().executionDomain == ProviderExecutionDomain::cloud;
}

std::optional<AIProviderConfig> providerWithId(const std::vector<AIProviderConfig> &providers,
                                               const std::optional<Uuid> &id)
{
    if (!id)
        return std::nullopt;
    // A missing id and an id that no provider carries give the same empty result. A hit is
    // returned as a copy, so a caller can edit it without touching the store's list.
    const auto it = std::find_if(providers.begin(), providers.end(), [&](const auto &p) { return p.id == *id; });
    if (it == providers.end())
        return std::nullopt;
    return *it;
}

const BuiltinProviderConfig *builtinConfig(const AIProviderConfig &provider)
{
    // The result points into the provider passed in, so it must not be used after that provider is
    // gone or its kind is replaced. It is null for a provider of another kind.
    return std::get_if<BuiltinProviderConfig>(&provider.kind.value());
}

template <class Effect>
const Effect *firstEffect(const std::vector<TranscribeSelectionEffect> &effects)
{
    // List order decides when several effects of one type are present. The pointer refers into the
    // vector, so the decision that holds it must stay alive while it is used.
    for (const auto &effect : effects)
        if (const auto *found = std::get_if<Effect>(&effect))
            return found;
    return nullptr;
}

std::string resolvedModelId(ModelVariant variant)
{
    // Disk checks and comparisons with a provider's stored model both use this resolved form, so
    // the two always speak of the same identifier.
    return quillo::models::BuiltinModelCatalog::resolvePresetOrModelId(quillo::models::rawValue(variant));
}

// The setting as an address; nothing when it is empty or does not parse, so
// that the download coordinator takes its default.
std::optional<QUrl> parsedDownloadBaseURL(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    // Strict mode rejects malformed text instead of repairing it: a path with a raw space is
    // refused here, where tolerant mode would encode the space and accept it.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString stateName(ModelDownloadState::Kind kind)
{
    switch (kind) {
    case ModelDownloadState::Kind::downloading: return QStringLiteral("downloading");
    case ModelDownloadState::Kind::failed: return QStringLiteral("failed");
    case ModelDownloadState::Kind::installed: return QStringLiteral("installed");
    case ModelDownloadState::Kind::available: return QStringLiteral("available");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new kind is not handled.
    return QStringLiteral("available");
}

std::optional<EngineType> engineNamed(const QString &name)
{
    return engineTypeFromRawValue(name.toStdString());
}

std::optional<ModelVariant> variantNamed(const QString &name)
{
    return quillo::models::modelVariantFromRawValue(name.toStdString());
}

QString nameOf(EngineType engine)
{
    return QString::fromUtf8(rawValue(engine).data(), static_cast<qsizetype>(rawValue(engine).size()));
}

QString nameOf(ModelVariant variant)
{
    const auto raw = quillo::models::rawValue(variant);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace

// Takes the dependencies by value and moves parts out of them. An empty models root or a missing
// compatibility callback is replaced by the standard lookup. Compatibility is determined once here
// and then reused for each decision and download.
EngineSelectionViewModel::EngineSelectionViewModel(settings::SettingsStore &settings,
                                                   settings::ProviderStore &providerStore, Dependencies dependencies,
                                                   QObject *parent)
    : QObject(parent), m_settings(settings), m_providerStore(providerStore),
      m_modelsRoot(dependencies.modelsRoot.empty() ? quillo::models::MLXModelDirectoryResolver::modelsRootDirectory()
                                                   : std::move(dependencies.modelsRoot)),
      m_builtinModelInstaller(std::move(dependencies.builtinModelInstaller)),
      m_mlxCompatibility(dependencies.compatibility ? dependencies.compatibility()
                                                    : quillo::models::currentMLXCompatibility())
{
    // The switchToSelectedProvider callback is used only when no ready coordinator was supplied.
    m_providerSwitchCoordinator = dependencies.providerSwitchCoordinator
                                      ? std::move(dependencies.providerSwitchCoordinator)
                                      : std::make_unique<ProviderSwitchCoordinator>(
                                            std::move(dependencies.switchToSelectedProvider));

    // A shared coordinator takes precedence and is not owned here; it must outlive this object,
    // because the destructor still writes to it. Otherwise the coordinator is owned through
    // m_ownModelDownloadCoordinator, and building a new one needs an installer. In each case the
    // rest of the class goes through m_modelDownloadCoordinator.
    if (dependencies.sharedModelDownloadCoordinator) {
        m_modelDownloadCoordinator = dependencies.sharedModelDownloadCoordinator;
    } else {
        if (dependencies.modelDownloadCoordinator) {
            m_ownModelDownloadCoordinator = std::move(dependencies.modelDownloadCoordinator);
        } else {
            Q_ASSERT(m_builtinModelInstaller);
            m_ownModelDownloadCoordinator = makeModelDownloadCoordinator(*m_builtinModelInstaller, m_modelsRoot);
        }
        m_modelDownloadCoordinator = m_ownModelDownloadCoordinator.get();
    }

    m_providerSwitchPhaseSource = std::move(dependencies.providerSwitchPhaseSource);

    QPointer<EngineSelectionViewModel> self(this);
    m_modelDownloadCoordinator->onStateChange = [self](ModelVariant variant, const ModelDownloadState &state) {
        if (self)
            self->setModelState(variant, state);
    };
    m_modelDownloadCoordinator->onActivateInstalledVariant = [self](ModelVariant variant) {
        if (self)
            self->selectModel(variant);
    };
    // Answers from the current settings at the moment it is asked, so a user who has moved to a
    // cloud provider during a download is not pulled back to the on-device one.
    m_modelDownloadCoordinator->shouldAutoActivateDownloadedVariant = [self] {
        return self && self->isCurrentProviderOnDevice();
    };

    setModelStates(m_modelDownloadCoordinator->states());
    // Must come after the callbacks are set, because hydration can start a download whose state
    // changes arrive through them.
    hydrateFromSettings();

    connect(&m_providerStore, &settings::ProviderStore::providersChanged, this,
            &EngineSelectionViewModel::cloudProviderEnginesChanged);
    // This connection is direct, so the switching flag follows the coordinator at once, while the
    // mirrored phase arrives in a later turn.
    connect(m_providerSwitchCoordinator.get(), &ProviderSwitchCoordinator::phaseChanged, this,
            &EngineSelectionViewModel::updateModelSwitching);
    startProviderSwitchObservation();
}

// The callbacks' QPointer guards are not enough during destruction: a QPointer turns null only
// when the QObject base is destroyed, which is after this class's members have gone. The callbacks
// are therefore cleared here, while the members still exist.
EngineSelectionViewModel::~EngineSelectionViewModel()
{
    QObject::disconnect(m_providerSwitchObservation);
    // The coordinator may outlive this body by a little while members go;
    // nothing it does from here on may reach back.
    m_modelDownloadCoordinator->onStateChange = nullptr;
    m_modelDownloadCoordinator->onActivateInstalledVariant = nullptr;
    m_modelDownloadCoordinator->shouldAutoActivateDownloadedVariant = nullptr;
}

// --- state on disk ----------------------------------------------------------

ModelDownloadState EngineSelectionViewModel::stateForVariant(ModelVariant variant, const std::filesystem::path &root)
{
    // A model counts as installed only when no required file is missing. A partly filled directory
    // is reported as available, the same as an absent one.
    const bool complete =
        quillo::models::MLXModelDirectoryResolver::missingModelFiles(resolvedModelId(variant), root).empty();
    return complete ? ModelDownloadState::installed() : ModelDownloadState::available();
}

std::unique_ptr<ModelDownloadCoordinator>
EngineSelectionViewModel::makeModelDownloadCoordinator(quillo::models::BuiltinModelInstalling &installer,
                                                       const std::filesystem::path &root)
{
    // The root is captured by value because the coordinator keeps the callback after this call
    // returns. Initial states and later checks both go through stateForVariant, so they apply the
    // same test.
    return std::make_unique<ModelDownloadCoordinator>(
        installer, builtinModelStates(root), nullptr,
        [root](ModelVariant variant) { return stateForVariant(variant, root); });
}

EngineSelectionViewModel::ModelStates EngineSelectionViewModel::builtinModelStates(const std::filesystem::path &root)
{
    ModelStates states;
    for (const ModelVariant variant : quillo::models::kAllModelVariants)
        states[variant] = stateForVariant(variant, root);
    return states;
}

// Reads the disk and not m_modelStates, so a card showing a running download or a failed switch
// has no influence on which models count as installed.
std::set<ModelVariant> EngineSelectionViewModel::installedBuiltinVariants(const std::filesystem::path &root)
{
    std::set<ModelVariant> installed;
    for (const ModelVariant variant : quillo::models::kAllModelVariants)
        if (stateForVariant(variant, root) == ModelDownloadState::installed())
            installed.insert(variant);
    return installed;
}

ModelVariant EngineSelectionViewModel::variant(const std::string &resolvedModelIdentifier)
{
    // Turbo is not tested because it is also the answer for anything unmatched. The identifier of
    // the fast model gives fast, while one that belongs to no variant gives turbo, so a turbo
    // result does not prove that the identifier was turbo's.
    for (const ModelVariant candidate : {ModelVariant::quality, ModelVariant::balanced, ModelVariant::fast})
        if (resolvedModelIdentifier == resolvedModelId(candidate))
            return candidate;
    return ModelVariant::turbo;
}

std::optional<ModelVariant>
EngineSelectionViewModel::persistedBuiltinModelVariant(std::optional<Uuid> selectedProviderId,
                                                       const std::vector<AIProviderConfig> &providers)
{
    // The selected provider's model wins if that provider is built in. Otherwise the on-device
    // provider's model is used, so the choice survives while a cloud provider is selected: with a
    // cloud provider selected and the on-device one set to balanced's identifier, the result is
    // balanced. Without either, the result is empty.
    if (const auto selected = kResolver.selectedTranscribeProvider(selectedProviderId, providers))
        if (const auto *builtin = builtinConfig(*selected))
            return variant(builtin->model);
    if (const auto onDevice = kResolver.provider(EngineType::mlx, providers))
        if (const auto *builtin = builtinConfig(*onDevice))
            return variant(builtin->model);
    return std::nullopt;
}

// --- reading the stores -------------------------------------------------------

std::vector<EngineType> EngineSelectionViewModel::cloudProviderEngines() const
{
    const auto transcribers = m_providerStore.providers(AIProviderType::transcribe);
    std::vector<EngineType> engines;
    // The result follows this fixed order, not the store's, and leaves out an engine for which no
    // provider is found.
    for (const EngineType engine : {EngineType::dashscope, EngineType::volcengine})
        if (kResolver.provider(engine, transcribers))
            engines.push_back(engine);
    return engines;
}

bool EngineSelectionViewModel::isModelSwitching() const
{
    // Both sources are needed. The mirror may follow an outside phase source and lags by one turn;
    // the coordinator's own phase covers the gap right after a switch is requested.
    return std::holds_alternative<core::LifecycleSwitching>(m_providerSwitchPhase) ||
           std::holds_alternative<ProviderSwitchCoordinator::Switching>(m_providerSwitchCoordinator->phase());
}

std::optional<AIProviderConfig> EngineSelectionViewModel::selectedTranscribeProvider() const
{
    // A missing or stale saved id falls back to the first transcribe provider, so the result can
    // differ from what the settings hold. This method does not write the fallback back.
    if (auto selected = providerWithId(m_providerStore.providers(), m_settings.transcribeProviderId()))
        return selected;
    return m_providerStore.firstProvider(AIProviderType::transcribe);
}

bool EngineSelectionViewModel::isCurrentProviderOnDevice() const
{
    const auto provider = selectedTranscribeProvider();
    return provider && isOnDevice(*provider);
}

TranscribeSelectionDecision
EngineSelectionViewModel::transcribeSelectionDecision(TranscribeSelectionInput::Trigger trigger) const
{
    // A snapshot of the settings, the store and the disk, taken anew for each decision. Nothing is
    // applied here; callers act on the returned effects.
    TranscribeSelectionInput input{.trigger = trigger,
                                        .selectedProviderId = m_settings.transcribeProviderId(),
                                        .providers = m_providerStore.providers(AIProviderType::transcribe),
                                        .mlxCompatibility = m_mlxCompatibility,
                                        .preferredCloudEngine = EngineType::dashscope,
                                        .installedBuiltinVariants = installedBuiltinVariants(m_modelsRoot),
                                        .persistedBuiltinModel = std::nullopt,
                                        .recommendedVariant = ModelVariant::turbo};
    // Filled in afterwards because it is worked out from the id and provider list already in the
    // input, so that the whole decision rests on one reading of the stores.
    input.persistedBuiltinModel = persistedBuiltinModelVariant(input.selectedProviderId, input.providers);
    return TranscribeSelectionPolicy().decide(input, kResolver);
}

void EngineSelectionViewModel::applyPersistedProviderEffects(const std::vector<TranscribeSelectionEffect> &effects)
{
    // Handles only the effects that save a provider; callers look up activation, download and
    // switch effects themselves. If there were several, the last would stay.
    for (const auto &effect : effects)
        if (const auto *persist = std::get_if<PersistProvider>(&effect))
            m_settings.setTranscribeProviderId(persist->id);
}

std::string EngineSelectionViewModel::currentEngineLabel(const std::optional<Uuid> &providerId,
                                                         EngineType fallback) const
{
    // The provider's own name comes first, so a renamed provider shows under its new name. The
    // fixed labels serve only when the id is missing or unknown.
    if (const auto provider = providerWithId(m_providerStore.providers(), providerId))
        return provider->name;
    switch (fallback) {
    case EngineType::mlx: return std::string(kOnDeviceLabel);
    case EngineType::dashscope: return std::string(settings::ProviderPresets::dashScopeName);
    case EngineType::volcengine: return std::string(settings::ProviderPresets::volcengineName);
    }
    return std::string(settings::ProviderPresets::dashScopeName);
}

void EngineSelectionViewModel::applyTranscribeProviderSelection(EngineType engine)
{
    const auto provider = kResolver.provider(engine, m_providerStore.providers(AIProviderType::transcribe));
    // With no provider for the engine, or with it already selected, neither the selection nor the
    // remembered cloud provider changes.
    if (!provider || m_settings.transcribeProviderId() == provider->id)
        return;
    m_settings.setTranscribeProviderId(provider->id);
    // Going on-device leaves the remembered cloud provider alone, so preferredCloudProviderEngine
    // can still lead back to it.
    if (engine != EngineType::mlx)
        m_settings.setLastCloudTranscribeProviderId(provider->id);
}

EngineType EngineSelectionViewModel::preferredCloudProviderEngine() const
{
    const auto &providers = m_providerStore.providers();
    // The remembered provider is used only if it still exists, transcribes and runs in the cloud.
    // Suppose it was deleted, the selected provider is on-device and only volcengine is in the
    // store: this test and the next fail, dashscope is not found, and the result is volcengine.
    if (const auto last = providerWithId(providers, m_settings.lastCloudTranscribeProviderId());
        last && last->type() == AIProviderType::transcribe && isCloud(*last))
        return kResolver.engine(*last);
    if (const auto selected = selectedTranscribeProvider(); selected && isCloud(*selected))
        return kResolver.engine(*selected);
    const auto transcribers = m_providerStore.providers(AIProviderType::transcribe);
    if (kResolver.provider(EngineType::dashscope, transcribers))
        return EngineType::dashscope;
    if (kResolver.provider(EngineType::volcengine, transcribers))
        return EngineType::volcengine;
    // Also the answer when no cloud provider exists, so a result of dashscope does not mean that
    // such a provider is present.
    return EngineType::dashscope;
}

// --- hydration and taps -------------------------------------------------------

void EngineSelectionViewModel::hydrateFromSettings()
{
    const auto decision = transcribeSelectionDecision(TranscribeSelectionInput::Hydration{});
    // Saved first, because the policy may resolve to a provider other than the saved one, and
    // selectedTranscribeProvider reads the settings from here on.
    applyPersistedProviderEffects(decision.effects);

    const auto resolved = providerWithId(m_providerStore.providers(), decision.resolvedProviderId);
    // The engine is taken from the provider actually found in the store; the decision's engine
    // stands in when the id leads to none.
    setSelectedEngine(resolved ? kResolver.engine(*resolved) : decision.resolvedEngine);
    if (m_selectedEngine != EngineType::mlx)
        m_settings.setLastCloudTranscribeProviderId(decision.resolvedProviderId);
    setCurrentEngine(currentEngineLabel(decision.resolvedProviderId, m_selectedEngine));

    const auto &chain = decision.fallbackChain;
    // When incompatibility ruled out the on-device engine, the section of the engine chosen
    // instead is opened. If the decision resolved to dashscope, the dashscope section opens.
    if (std::find(chain.begin(), chain.end(), TranscribeFallbackReason::mlxIncompatible) != chain.end())
        setEngineExpanded(decision.resolvedEngine);

    // A download that an earlier window started goes on and keeps its progress.
    m_modelDownloadCoordinator->refreshIdleStates();
    setModelStates(m_modelDownloadCoordinator->states());

    if (decision.resolvedEngine != EngineType::mlx)
        return;
    // Hydration only marks the model as active. Unlike a tap, it requests no provider switch
    // itself.
    if (const auto *activate = firstEffect<ActivateModel>(decision.effects)) {
        setActiveModel(activate->variant);
    } else if (const auto *download = firstEffect<StartDownload>(decision.effects)) {
        setActiveModel(download->variant);
        // Not in place of a download an earlier window started: it goes on.
        if (!m_modelDownloadCoordinator->isAnyRunning())
            startDownload(download->variant);
    }
}

void EngineSelectionViewModel::applyEngineSelection(EngineType engine, EngineType expansionAnchor,
                                                    bool allowsCollapseWhenExpanded)
{
    // An on-device tap on an incompatible machine, or a tap during a switch, only opens or closes
    // the section. It toggles whatever allowsCollapseWhenExpanded says, and leaves the settings
    // and the selected engine alone.
    if ((engine == EngineType::mlx && !m_mlxCompatibility.isCompatible()) || isModelSwitching()) {
        toggleExpansion(expansionAnchor);
        return;
    }
    if (allowsCollapseWhenExpanded)
        toggleExpansion(expansionAnchor);
    else
        setEngineExpanded(expansionAnchor);

    const auto decision = transcribeSelectionDecision(TranscribeSelectionInput::UserSelectedEngine{engine});
    // With no provider to select, the tap ends here; the change of the open section made above
    // remains.
    if (!decision.resolvedProviderId)
        return;
    // The provider must be saved before the steps below, because selectModel and the
    // auto-activation callback find the current provider through the settings.
    applyPersistedProviderEffects(decision.effects);
    setSelectedEngine(decision.resolvedEngine);

    const bool switchRequested = firstEffect<SwitchProvider>(decision.effects) != nullptr;
    if (decision.resolvedEngine != EngineType::mlx) {
        m_settings.setLastCloudTranscribeProviderId(decision.resolvedProviderId);
        setCurrentEngine(currentEngineLabel(decision.resolvedProviderId, decision.resolvedEngine));
        // Choosing a cloud engine stops the model downloads. The refresh follows the cancellation,
        // so that the cards are filled from states read after it.
        m_modelDownloadCoordinator->cancelAllDownloads();
        refreshModelStates();
        if (switchRequested)
            m_providerSwitchCoordinator->requestSwitch();
        return;
    }

    setCurrentEngine(currentEngineLabel(decision.resolvedProviderId, EngineType::mlx));
    refreshModelStates();
    // The three branches exclude each other. Activation leaves the switch to selectModel, a
    // download takes precedence over switchRequested and requests no switch here, and only a
    // decision with neither asks for the switch directly.
    if (const auto *activate = firstEffect<ActivateModel>(decision.effects)) {
        selectModel(activate->variant); // requests the switch itself when it acts
    } else if (const auto *download = firstEffect<StartDownload>(decision.effects)) {
        setActiveModel(download->variant);
        startDownload(download->variant);
    } else if (switchRequested) {
        m_providerSwitchCoordinator->requestSwitch();
    }
}

void EngineSelectionViewModel::selectModel(ModelVariant variant)
{
    // The disk decides, not the cached state. The card is updated before any early return, so a
    // tap also replaces an outdated entry, such as a failure message left by an earlier switch.
    const auto onDisk = stateForVariant(variant, m_modelsRoot);
    setModelState(variant, onDisk);
    // A model that is not fully on disk is not downloaded from here; the tap ends with the
    // refreshed card.
    if (onDisk != ModelDownloadState::installed() || isModelSwitching())
        return;
    // Choosing the model that is already active under an on-device provider leaves the stores
    // alone and requests no switch. The provider check matters because m_activeModel keeps its
    // value while a cloud engine is in use.
    if (m_activeModel == variant && isCurrentProviderOnDevice())
        return;

    // Must come before the lookup below, which reads the saved id and would otherwise return the
    // cloud provider the user is leaving.
    applyTranscribeProviderSelection(EngineType::mlx);
    auto provider = selectedTranscribeProvider();
    // If no on-device provider exists, the lookup can still return another kind. Stopping here
    // keeps that provider's configuration from being overwritten with a built-in model.
    if (!provider || !builtinConfig(*provider))
        return;
    provider->kind = BuiltinProviderConfig{resolvedModelId(variant)};
    // The provider is a local copy, so the new model reaches the store only through this update.
    m_providerStore.update(*provider);
    // Needed when the provider came from the first-provider fallback: the saved id is then still
    // missing or stale.
    m_settings.setTranscribeProviderId(provider->id);
    setActiveModel(variant);
    // Comes last, so that the store, the settings and the active model already describe the new
    // choice when the switch is requested.
    requestSwitchAfterModelSelection(variant);
}

void EngineSelectionViewModel::requestSwitchAfterModelSelection(ModelVariant variant)
{
    QPointer<EngineSelectionViewModel> self(this);
    // The callback may run after this object is gone, hence the guard. It shows the cleaned error
    // text on this model's card and changes nothing else: the active model and the saved provider
    // stay as selectModel set them.
    m_providerSwitchCoordinator->requestSwitch([self, variant](const async::Error &error) {
        if (self)
            self->setModelState(variant, ModelDownloadState::failed(
                                             diagnostics::DiagnosticsReport::sanitizeForDisplay(error.description)));
    });
}

void EngineSelectionViewModel::startDownload(ModelVariant variant)
{
    // The base address is read from the settings at each start, so a changed setting applies from
    // the next download on.
    m_modelDownloadCoordinator->startDownload(variant, m_mlxCompatibility,
                                              parsedDownloadBaseURL(m_settings.modelDownloadBaseURL()));
}

void EngineSelectionViewModel::refreshModelStates()
{
    m_modelDownloadCoordinator->refreshAllStates();
    setModelStates(m_modelDownloadCoordinator->states());
}

// --- the switch phase mirror ----------------------------------------------------

void EngineSelectionViewModel::startProviderSwitchObservation()
{
    // Dropping the earlier connection first lets this method run again without handling each
    // change twice.
    QObject::disconnect(m_providerSwitchObservation);
    // Each change is taken in a turn of its own, after the change has settled;
    // queued calls die with this object.
    auto syncLater = [this] {
        QMetaObject::invokeMethod(this, [this] { syncProviderSwitchPhase(); }, Qt::QueuedConnection);
    };
    // A supplied phase source replaces the coordinator as the origin of the mirror. If it offers
    // no change notification, nothing is connected and only the first sync below takes place.
    if (m_providerSwitchPhaseSource && m_providerSwitchPhaseSource->changes)
        m_providerSwitchObservation = m_providerSwitchPhaseSource->changes(this, syncLater);
    else if (!m_providerSwitchPhaseSource)
        m_providerSwitchObservation = connect(m_providerSwitchCoordinator.get(),
                                              &ProviderSwitchCoordinator::phaseChanged, this, syncLater);
    // Signals are not replayed for late listeners, so a phase already in effect is picked up by
    // this first queued sync.
    syncLater();
}

void EngineSelectionViewModel::syncProviderSwitchPhase()
{
    if (m_providerSwitchPhaseSource) {
        // A source without a phase callback leaves the mirrored phase as it is; the coordinator's
        // phase is not used in its place.
        if (m_providerSwitchPhaseSource->phase)
            setProviderSwitchPhase(m_providerSwitchPhaseSource->phase());
        return;
    }
    const auto none = core::ProviderTarget::none();
    std::visit(
        [&](const auto &phase) {
            using Phase = std::decay_t<decltype(phase)>;
            // The branches are chosen at compile time because revision and message are members of
            // particular phase types; an ordinary if would have to compile each access for each
            // type. The coordinator's phase is mirrored without provider details, so the target is
            // none throughout.
            if constexpr (std::is_same_v<Phase, ProviderSwitchCoordinator::Switching>)
                setProviderSwitchPhase(core::LifecycleSwitching{std::nullopt, none, phase.revision});
            else if constexpr (std::is_same_v<Phase, ProviderSwitchCoordinator::Failed>)
                setProviderSwitchPhase(core::LifecycleFailed{none, phase.message, std::nullopt});
            else
                setProviderSwitchPhase(core::LifecycleIdle{none});
        },
        m_providerSwitchCoordinator->phase());
}

// --- observed properties --------------------------------------------------------

void EngineSelectionViewModel::setSelectedEngine(EngineType engine)
{
    // The setters here share one pattern: an equal value sends no signal, and the field is stored
    // before the signal, so slots read the new value.
    if (m_selectedEngine == engine)
        return;
    m_selectedEngine = engine;
    Q_EMIT selectedEngineChanged();
}

void EngineSelectionViewModel::setEngineExpanded(std::optional<EngineType> engine)
{
    if (m_engineExpanded == engine)
        return;
    m_engineExpanded = engine;
    Q_EMIT engineExpandedChanged();
}

void EngineSelectionViewModel::toggleExpansion(EngineType anchor)
{
    // At most one section is open at a time. With mlx open, a tap on mlx closes it, while a tap on
    // dashscope opens dashscope in its place.
    setEngineExpanded(m_engineExpanded == anchor ? std::nullopt : std::optional<EngineType>(anchor));
}

void EngineSelectionViewModel::setActiveModel(ModelVariant variant)
{
    if (m_activeModel == variant)
        return;
    m_activeModel = variant;
    Q_EMIT activeModelChanged();
}

void EngineSelectionViewModel::setProviderSwitchPhase(core::LifecyclePhase phase)
{
    if (m_providerSwitchPhase != phase) {
        m_providerSwitchPhase = std::move(phase);
        Q_EMIT providerSwitchPhaseChanged();
    }
    // Runs even when the mirrored phase is unchanged, because the switching flag also depends on
    // the coordinator's own phase.
    updateModelSwitching();
}

void EngineSelectionViewModel::setModelStates(ModelStates states)
{
    if (m_modelStates == states)
        return;
    m_modelStates = std::move(states);
    Q_EMIT modelStatesChanged();
}

void EngineSelectionViewModel::setModelState(ModelVariant variant, ModelDownloadState state)
{
    // One card's entry always notifies, even with the same value.
    m_modelStates[variant] = std::move(state);
    // The signal does not name the variant, so listeners read the whole map again.
    Q_EMIT modelStatesChanged();
}

void EngineSelectionViewModel::setCurrentEngine(std::string label)
{
    if (m_currentEngine == label)
        return;
    m_currentEngine = std::move(label);
    Q_EMIT currentEngineChanged();
}

void EngineSelectionViewModel::updateModelSwitching()
{
    // Signals only when the combined flag flips. If the coordinator starts switching, the flag
    // turns true and one signal goes out; when the mirror follows a turn later, the flag is still
    // true and nothing is sent. It turns false only once both have left the switching phase.
    const bool switching = isModelSwitching();
    if (switching == m_lastModelSwitching)
        return;
    m_lastModelSwitching = switching;
    Q_EMIT isModelSwitchingChanged();
}

// --- the pages' forms -------------------------------------------------------------

void EngineSelectionViewModel::applyEngineSelection(const QString &engine, const QString &expansionAnchor,
                                                    bool allowsCollapseWhenExpanded)
{
    const auto chosen = engineNamed(engine);
    const auto anchor = engineNamed(expansionAnchor);
    // Both names must be known. If either is not, the tap is dropped entirely and not even the
    // open section changes.
    if (chosen && anchor)
        applyEngineSelection(*chosen, *anchor, allowsCollapseWhenExpanded);
}

void EngineSelectionViewModel::selectModel(const QString &name)
{
    if (const auto v = variantNamed(name))
        selectModel(*v);
}

void EngineSelectionViewModel::startDownload(const QString &name)
{
    if (const auto v = variantNamed(name))
        startDownload(*v);
}

void EngineSelectionViewModel::retryDownload(const QString &name)
{
    if (const auto v = variantNamed(name))
        retryDownload(*v);
}

void EngineSelectionViewModel::cancelDownload(const QString &name)
{
    // The card is not touched here; it changes when the coordinator reports a new state or the
    // states are next refreshed.
    if (const auto v = variantNamed(name))
        m_modelDownloadCoordinator->cancelDownload(*v);
}

QString EngineSelectionViewModel::preferredCloudProviderEngineName() const
{
    return nameOf(preferredCloudProviderEngine());
}

QString EngineSelectionViewModel::selectedEngineName() const
{
    return nameOf(m_selectedEngine);
}

QString EngineSelectionViewModel::engineExpandedName() const
{
    // A null string, which Qt compares equal to an empty one, means that no section is open.
    return m_engineExpanded ? nameOf(*m_engineExpanded) : QString();
}

QString EngineSelectionViewModel::activeModelName() const
{
    return nameOf(m_activeModel);
}

QVariantMap EngineSelectionViewModel::modelStatesMap() const
{
    QVariantMap map;
    // Keyed by the variant's raw name, with the same three entries whatever the state, so a page
    // need not test whether progress or message exists. The map is a copy and has to be read again
    // after modelStatesChanged.
    for (const auto &[variant, state] : m_modelStates)
        map.insert(nameOf(variant), QVariantMap{{QStringLiteral("state"), stateName(state.kind)},
                                                {QStringLiteral("progress"), state.progress},
                                                {QStringLiteral("message"), QString::fromStdString(state.message)}});
    return map;
}

QString EngineSelectionViewModel::providerSwitchPhaseName() const
{
    if (std::holds_alternative<core::LifecycleSwitching>(m_providerSwitchPhase))
        return QStringLiteral("switching");
    // A failed switch is named "error" here, while a failed model card is named "failed" by
    // stateName; pages must compare with the right word.
    if (std::holds_alternative<core::LifecycleFailed>(m_providerSwitchPhase))
        return QStringLiteral("error");
    return QStringLiteral("idle");
}

QString EngineSelectionViewModel::mlxCompatibilityMessage() const
{
    return QString::fromStdString(m_mlxCompatibility.userMessage());
}

QStringList EngineSelectionViewModel::cloudProviderEngineNames() const
{
    QStringList names;
    // Keeps the order of cloudProviderEngines. The list is built from the store on each call, and
    // cloudProviderEnginesChanged tells pages when to ask again.
    for (const EngineType engine : cloudProviderEngines())
        names.append(nameOf(engine));
    return names;
}

} // namespace quillo::mainui::dashboard::viewmodels
