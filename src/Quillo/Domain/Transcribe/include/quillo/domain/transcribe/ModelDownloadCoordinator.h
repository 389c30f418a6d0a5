#pragma once
// Keeps the download state of each model variant, starts and cancels package
// installations, and lets one download run at a time. Every start and every
// cancel moves the variant's revision, so only the newest download of a
// variant can change its state; a download's late progress reports and its
// result are dropped once it was cancelled, replaced or has finished.
//
// Main thread only. The installer must outlive the coordinator; downloads that
// outlive the coordinator end without effect.
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/async/CancellationToken.h"
#include "quillo/models/ModelDownloadState.h"
#include "quillo/models/ModelVariant.h"
#include "quillo/models/BuiltinModelInstalling.h"
#include "quillo/models/ModelPreset.h"

namespace quillo::domain::transcribe {

class ModelDownloadCoordinator final : public QObject {
    Q_OBJECT
public:
    using ModelVariant = quillo::models::ModelVariant;
    using ModelDownloadState = quillo::models::ModelDownloadState;
    using StateChange = std::function<void(ModelVariant, const ModelDownloadState &)>;
    using Activate = std::function<void(ModelVariant)>;
    using ShouldAutoActivate = std::function<bool()>;
    using PresetsProvider = std::function<std::vector<models::ModelPreset>(const std::optional<QUrl> &downloadBaseURL)>;
    using StateResolver = std::function<ModelDownloadState(ModelVariant)>;

    // `presetsProvider` defaults to the built-in catalogue.
    ModelDownloadCoordinator(models::BuiltinModelInstalling &installer,
                             std::map<ModelVariant, ModelDownloadState> initialStates,
                             PresetsProvider presetsProvider, StateResolver stateResolver);
    ~ModelDownloadCoordinator() override;

    // Told of every state that is stored.
    StateChange onStateChange;
    // Activates an installed variant.
    Activate onActivateInstalledVariant;
    // Whether a freshly downloaded variant is activated; when unset, it is.
    ShouldAutoActivate shouldAutoActivateDownloadedVariant;

    // Every variant takes the resolver's state, a running download included
    // (its next progress report sets it back to downloading).
    void refreshAllStates();
    // The same for every variant but those with a download running, which
    // keep their progress.
    void refreshIdleStates();
    // Fails at once on an incompatible machine or without a preset; activates
    // at once when already installed; otherwise cancels every other download
    // and downloads this variant's package from under `downloadBaseURL`.
    void startDownload(ModelVariant variant, const app::MLXCompatibilityStatus &compatibility,
                       std::optional<QUrl> downloadBaseURL);
    void cancelDownload(ModelVariant variant);
    void cancelAllDownloads();

    const std::map<ModelVariant, ModelDownloadState> &states() const { return m_states; }
    std::optional<ModelDownloadState> state(ModelVariant variant) const;
    // Whether a download of the variant is running.
    bool isRunning(ModelVariant variant) const { return m_tasks.count(variant) != 0; }
    bool isAnyRunning() const { return !m_tasks.empty(); }

private:
    struct RunningDownload {
        std::uint64_t revision = 0;
        std::shared_ptr<async::CancellationSource> source;
    };

    static QCoro::Task<> runDownload(QPointer<ModelDownloadCoordinator> self, ModelVariant variant,
                                     std::uint64_t revision, std::shared_ptr<async::CancellationSource> source,
                                     QCoro::Task<Result<void, models::BuiltinModelInstallerError>> installation);
    models::InstallProgress progressHandler(ModelVariant variant, std::uint64_t revision);
    void applyProgress(ModelVariant variant, std::uint64_t revision, double fraction);
    void finishDownload(ModelVariant variant, std::uint64_t revision, bool cancelled,
                        const Result<void, models::BuiltinModelInstallerError> &result);

    void storeAndTell(ModelVariant variant, ModelDownloadState state);
    bool isCurrent(ModelVariant variant, std::uint64_t revision) const;
    std::uint64_t nextRevision(ModelVariant variant);
    void invalidateRevision(ModelVariant variant) { (void)nextRevision(variant); }
    // Cancels the variant's running download (if any) and moves its revision.
    void stop(ModelVariant variant);
    void cancelOtherDownloads(ModelVariant keeping);

    models::BuiltinModelInstalling &m_installer;
    PresetsProvider m_presetsProvider;
    StateResolver m_stateResolver;
    std::map<ModelVariant, RunningDownload> m_tasks;
    std::map<ModelVariant, std::uint64_t> m_revisions;
    std::map<ModelVariant, ModelDownloadState> m_states;
};

} // namespace quillo::domain::transcribe
