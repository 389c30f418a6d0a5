/*
 * Downloads model variants one after another's cancellation and keeps the last known state of
 * each. A start stops the running downloads, takes a new revision for its variant, records the
 * task and then hands the installation to a coroutine. Progress reports and the final result come
 * back with that revision and are dropped once it is out of date, which is how cancelled work is
 * kept from changing anything. What is really installed is asked of the state resolver, and the
 * owner hears of changes through callbacks that may call back into this object.
 */
#include "quillo/domain/transcribe/ModelDownloadCoordinator.h"

#include <QPointer>

#include "quillo/async/MainThread.h"
#include "quillo/models/BuiltinModelCatalog.h"

namespace quillo::domain::transcribe {

using quillo::models::ModelDownloadState;
using quillo::models::ModelVariant;
using quillo::models::kAllModelVariants;

ModelDownloadCoordinator::ModelDownloadCoordinator(models::BuiltinModelInstalling &installer,
                                                   std::map<ModelVariant, ModelDownloadState> initialStates,
                                                   PresetsProvider presetsProvider, StateResolver stateResolver)
    : m_installer(installer), m_presetsProvider(std::move(presetsProvider)), m_stateResolver(std::move(stateResolver)),
      m_states(std::move(initialStates))
{
    if (!m_presetsProvider)
        m_presetsProvider = [](const std::optional<QUrl> &base) { return models::BuiltinModelCatalog::presets(base); };
}

ModelDownloadCoordinator::~ModelDownloadCoordinator()
{
    // The map is emptied before the first cancel(), so work that ends from inside cancel() cannot
    // erase entries from the map this loop walks.
    auto running = std::move(m_tasks);
    m_tasks.clear();
    for (auto &[variant, download] : running)
        download.source->cancel();
}

std::optional<ModelDownloadState> ModelDownloadCoordinator::state(ModelVariant variant) const
{
    const auto it = m_states.find(variant);
    if (it == m_states.end())
        return std::nullopt;
    return it->second;
}

// Asks the resolver about running variants too, so the state of a running download is replaced
// until its next progress report sets it to downloading again.
void ModelDownloadCoordinator::refreshAllStates()
{
    for (const ModelVariant variant : kAllModelVariants)
        storeAndTell(variant, m_stateResolver(variant));
}

// Skips running variants, so their download fraction is not overwritten by the resolver's answer.
void ModelDownloadCoordinator::refreshIdleStates()
{
    for (const ModelVariant variant : kAllModelVariants)
        if (!isRunning(variant))
            storeAndTell(variant, m_stateResolver(variant));
}

void ModelDownloadCoordinator::startDownload(ModelVariant variant,
                                             const app::MLXCompatibilityStatus &compatibility,
                                             std::optional<QUrl> downloadBaseURL)
{
    // Checked before anything is cancelled, so a refused start does not stop the downloads of
    // other variants.
    if (!compatibility.isCompatible()) {
        storeAndTell(variant, ModelDownloadState::failed(compatibility.userMessage()));
        return;
    }
    // An earlier run of the same variant is stopped as well, so a second start begins again from 0
    // instead of joining the first.
    cancelDownload(variant);
    cancelOtherDownloads(variant);

    // Nothing to fetch: the variant is activated at once, without asking
    // shouldAutoActivateDownloadedVariant, which is only consulted after a finished download.
    if (m_stateResolver(variant) == ModelDownloadState::installed()) {
        storeAndTell(variant, ModelDownloadState::installed());
        if (onActivateInstalledVariant)
            onActivateInstalledVariant(variant);
        return;
    }

    std::optional<models::ModelPreset> preset;
    // The preset is matched by its id against the variant's text form, and the first match wins.
    for (auto &candidate : m_presetsProvider(downloadBaseURL))
        if (candidate.id == rawValue(variant)) {
            preset = std::move(candidate);
            break;
        }
    if (!preset) {
        storeAndTell(variant, ModelDownloadState::failed("Preset not found"));
        return;
    }

    // Taken before the owner is told, so that a cancel from inside the callback makes this number
    // stale. For example, with revision 4 here, a nested start takes a later one, the check below
    // fails and this call installs nothing.
    const std::uint64_t revision = nextRevision(variant);
    storeAndTell(variant, ModelDownloadState::downloading(0));
    if (!isCurrent(variant, revision))
        return; // the owner started or cancelled something from its state callback

    // Recorded before the installation starts: it may finish before returning.
    auto source = std::make_shared<async::CancellationSource>();
    m_tasks[variant] = RunningDownload{revision, source};
    auto installation = m_installer.install(std::move(*preset), progressHandler(variant, revision), source->token());
    (void)runDownload(QPointer<ModelDownloadCoordinator>(this), variant, revision, std::move(source),
                      std::move(installation)); // owned through m_tasks, which can cancel it
}

// Works on its own copies and a QPointer instead of members, because the coroutine can outlive the
// coordinator. It also shares the cancellation source: stop() erases the task entry, yet the flag
// must still be readable when the installation ends.
QCoro::Task<> ModelDownloadCoordinator::runDownload(QPointer<ModelDownloadCoordinator> self, ModelVariant variant,
                                                    std::uint64_t revision,
                                                    std::shared_ptr<async::CancellationSource> source,
                                                    QCoro::Task<Result<void, models::BuiltinModelInstallerError>>
                                                        installation)
{
    auto result = co_await std::move(installation);
    if (!self)
        co_return;
    self->finishDownload(variant, revision, source->isCancelled(), result);
}

// Binds the reports of one run to its variant and revision. The returned handler touches no
// members itself; it only posts to the main thread, where the QPointer is checked before use.
models::InstallProgress ModelDownloadCoordinator::progressHandler(ModelVariant variant, std::uint64_t revision)
{
    QPointer<ModelDownloadCoordinator> self(this);
    return [self, variant, revision](double fraction, const std::string &, bool) {
        // Each report crosses to the main thread on its own, after anything posted before it.
        async::postToMainThread([self, variant, revision, fraction] {
            if (self)
                self->applyProgress(variant, revision, fraction);
        });
    };
}

void ModelDownloadCoordinator::applyProgress(ModelVariant variant, std::uint64_t revision, double fraction)
{
    if (!isCurrent(variant, revision))
        return;
    // A report that arrives after its download ended must not undo the result.
    const auto running = m_tasks.find(variant);
    if (running == m_tasks.end() || running->second.revision != revision)
        return;
    // Keeps the fraction within 0 to 1: 1.3 becomes 1.0 and -0.2 becomes 0. NaN also becomes 0,
    // because it fails the first comparison.
    const double clamped = fraction > 0 ? (fraction > 1 ? 1.0 : fraction) : 0.0;
    storeAndTell(variant, ModelDownloadState::downloading(clamped));
}

void ModelDownloadCoordinator::finishDownload(ModelVariant variant, std::uint64_t revision, bool cancelled,
                                              const Result<void, models::BuiltinModelInstallerError> &result)
{
    // A run ended by stop() leaves here, since its revision was invalidated before its source was
    // cancelled; its state has been settled by whoever stopped it.
    if (!isCurrent(variant, revision))
        return;
    // The download is over before the owner hears of it, so that neither a
    // late progress report nor the owner's callbacks see it as running.
    if (const auto running = m_tasks.find(variant); running != m_tasks.end() && running->second.revision == revision)
        m_tasks.erase(running);

    // Cancellation is not shown as a failure. The resolver tells what is on hand now.
    if (cancelled) {
        storeAndTell(variant, m_stateResolver(variant));
        return;
    }
    if (!result) {
        storeAndTell(variant, ModelDownloadState::failed(result.error().message()));
        return;
    }
    // A successful result is not taken as proof of installation: the resolver's answer is stored,
    // and activation follows only if that answer is installed.
    const ModelDownloadState resolved = m_stateResolver(variant);
    storeAndTell(variant, resolved);
    // The revision is checked again because the state callback just run may have started or
    // cancelled this variant.
    if (!isCurrent(variant, revision) || resolved != ModelDownloadState::installed())
        return;
    // Without this callback a finished download is activated; with it, the owner can decline.
    if (shouldAutoActivateDownloadedVariant && !shouldAutoActivateDownloadedVariant())
        return;
    if (onActivateInstalledVariant)
        onActivateInstalledVariant(variant);
}

void ModelDownloadCoordinator::cancelDownload(ModelVariant variant)
{
    stop(variant);
    // Only a leftover downloading state is resolved anew. A failed or installed state stays as it
    // was, so cancelling an idle variant tells the owner nothing.
    if (const auto current = state(variant); current && current->isDownloading())
        storeAndTell(variant, m_stateResolver(variant));
}

void ModelDownloadCoordinator::cancelOtherDownloads(ModelVariant keeping)
{
    // The variants are copied first because cancelDownload erases from m_tasks, which would break
    // a loop running over that map.
    std::vector<ModelVariant> others;
    for (const auto &[variant, download] : m_tasks)
        if (variant != keeping)
            others.push_back(variant);
    for (const ModelVariant variant : others)
        cancelDownload(variant);
}

void ModelDownloadCoordinator::cancelAllDownloads()
{
    // Collected first for the same reason; a variant whose download ends meanwhile is harmless, as
    // cancelling it finds no task.
    std::vector<ModelVariant> running;
    for (const auto &[variant, download] : m_tasks)
        running.push_back(variant);
    for (const ModelVariant variant : running)
        cancelDownload(variant);
}

void ModelDownloadCoordinator::stop(ModelVariant variant)
{
    std::shared_ptr<async::CancellationSource> source;
    if (const auto it = m_tasks.find(variant); it != m_tasks.end()) {
        source = std::move(it->second.source);
        m_tasks.erase(it);
    }
    // Done even when no task is recorded: startDownload tells the owner about the new download
    // before it fills m_tasks, and a cancel in that gap must still take effect.
    invalidateRevision(variant);
    // Last: an installer may end its work from inside cancel(), and that late
    // result must already find its revision out of date.
    if (source)
        source->cancel();
}

// Stores before telling, so a callback that reads state() sees the new value. The callback may
// re-enter this object, so a caller that goes on afterwards has to check its revision again.
void ModelDownloadCoordinator::storeAndTell(ModelVariant variant, ModelDownloadState state)
{
    m_states[variant] = state;
    if (onStateChange)
        onStateChange(variant, state);
}

bool ModelDownloadCoordinator::isCurrent(ModelVariant variant, std::uint64_t revision) const
{
    const auto it = m_revisions.find(variant);
    // A variant without an entry counts as revision 0. nextRevision starts from there and hands
    // out 1 first, so a first run does not match the untouched state.
    return (it == m_revisions.end() ? 0 : it->second) == revision;
}

std::uint64_t ModelDownloadCoordinator::nextRevision(ModelVariant variant)
{
    return ++m_revisions[variant];
}

} // namespace quillo::domain::transcribe
