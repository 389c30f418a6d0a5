/*
 * Stands between the updater and the update pill: callbacks from the updater become phases and
 * progress in m_state, and the pill's buttons become answers to the updater. start creates both
 * through factories, for which the constructor fills in defaults. When the updater asks for a
 * choice, its reply callback waits in a field until a button takes it out and calls it, so no
 * reply is used twice. goIdle sets the phase and the progress back together when a round ends.
 */
#include "quillo/update/UpdateManager.h"

#include <syslog.h>

#include <utility>

#include "quillo/update/Updater.h"

namespace quillo::update {

namespace {

constexpr const char *kTag = "[UpdateManager] ";

// Takes the callback out of its field before it is called: an updater that
// answers at once may hand over its next reply from inside the call, and that
// one must not be cleared afterwards.
template <class Callback>
Callback take(Callback &field)
{
    return std::exchange(field, nullptr);
}

} // namespace

UpdateManager::UpdateManager(Dependencies dependencies) : m_dependencies(std::move(dependencies))
{
    // Only dependencies left unset get a default, so a caller can replace the updater, the pill or
    // the log on its own.
    if (!m_dependencies.makeUpdater) {
        m_dependencies.makeUpdater = [](UpdaterUserDriver &driver, UpdaterDelegate &delegate) {
            return std::make_unique<Updater>(driver, delegate);
        };
    }
    if (!m_dependencies.makePill) {
        m_dependencies.makePill = [](UpdateState &state, UpdatePillActions actions) {
            return std::make_unique<UpdatePillController>(state, std::move(actions));
        };
    }
    if (!m_dependencies.log) {
        // The line is the argument, never the format: an error description
        // may hold a percent sign.
        m_dependencies.log = [](const std::string &line) { ::syslog(LOG_NOTICE, "%s", line.c_str()); };
    }
}

UpdateManager::~UpdateManager() = default;

UpdateManager &UpdateManager::shared()
{
    // Deliberately never destroyed: the manager, its state and its pill live
    // until the process ends, past the application object's destruction.
    static UpdateManager *const instance = new UpdateManager();
    return *instance;
}

void UpdateManager::start()
{
    // A second call does nothing, even when the first start failed, because the updater object is
    // kept either way.
    if (m_updater)
        return;
    m_updater = m_dependencies.makeUpdater(*this, *this);
    if (auto started = m_updater->start(); !started)
        log(std::string(kTag) + "The updater failed to start: " + started.error());
    else
        m_updaterStarted = true;

    // Made whether or not the updater started. The actions capture this manager, so they must not
    // be called once it is gone.
    m_pillController = m_dependencies.makePill(m_state, UpdatePillActions{
                                                            .install = [this] { installUpdate(); },
                                                            .dismiss = [this] { dismissUpdate(); },
                                                            .retry = [this] { retryUpdate(); },
                                                        });
    m_pillController->startObserving();
}

void UpdateManager::installUpdate()
{
    // The reply to a finished download goes first, because it belongs to the later question. When
    // neither reply is waiting, the press has no effect.
    ChoiceReply reply = m_installReply ? take(m_installReply) : take(m_updateReply);
    if (reply)
        reply(UpdateChoice::install);
}

void UpdateManager::dismissUpdate()
{
    // While an error waits to be acknowledged, dismissing answers the error and sends no choice.
    if (m_errorAcknowledgement) {
        take(m_errorAcknowledgement)();
    } else {
        ChoiceReply reply = m_installReply ? take(m_installReply) : take(m_updateReply);
        if (reply)
            reply(UpdateChoice::dismiss);
    }
    // Runs after the answer, so a phase that the updater sets from inside that call still ends as
    // idle.
    goIdle();
}

void UpdateManager::retryUpdate()
{
    if (m_errorAcknowledgement)
        take(m_errorAcknowledgement)();
    // Must come before the new check: the updater may report it at once, and going idle afterwards
    // would wipe out the Checking phase.
    goIdle();
    if (m_updater)
        m_updater->checkForUpdates();
}

void UpdateManager::permissionRequested(std::function<void(UpdatePermissionResponse)> reply)
{
    // Granted at once without a question to the user: automatic checks on, system profile off.
    if (reply)
        reply(UpdatePermissionResponse{.automaticUpdateChecks = true, .sendSystemProfile = false});
}

void UpdateManager::userCheckBegan(Cancellation cancellation)
{
    m_checkCancellation = std::move(cancellation);
    m_state.setPhase(UpdatePhase::Checking{});
    m_state.resetProgress();
    log(std::string(kTag) + "showUserInitiatedUpdateCheck");
}

void UpdateManager::updateFound(const UpdateItem &item, ChoiceReply reply)
{
    m_pendingVersion = item.displayVersion;
    m_updateReply = std::move(reply);
    m_state.setPhase(UpdatePhase::Available{item.displayVersion});
    m_state.resetProgress();
    // Must follow resetProgress, which sets the expected length to 0. In the other order the
    // item's length would be lost, and without one no progress is worked out.
    m_state.setExpectedContentLength(item.contentLength);
    log(std::string(kTag) + "showUpdateFound: v" + item.displayVersion +
        " contentLength=" + std::to_string(item.contentLength));
}

void UpdateManager::releaseNotesReceived(const std::string &) {}

void UpdateManager::releaseNotesFailed(const std::string &) {}

void UpdateManager::noUpdateFound(const std::string &, Acknowledgement acknowledgement)
{
    // The error of a check that found nothing is dropped on purpose: the user
    // is told nothing when there is nothing to offer.
    goIdle();
    if (acknowledgement)
        acknowledgement();
}

void UpdateManager::updaterError(const std::string &error, Acknowledgement acknowledgement)
{
    log(std::string(kTag) + "showUpdaterError: " + error);
    m_state.setPhase(UpdatePhase::Error{error});
    m_errorAcknowledgement = std::move(acknowledgement);
}

void UpdateManager::downloadBegan(Cancellation cancellation)
{
    m_downloadCancellation = std::move(cancellation);
    const std::string shown = version();
    m_state.setDownloading(shown);
    log(std::string(kTag) + "showDownloadInitiated v" + shown);
}

void UpdateManager::expectedContentLength(std::uint64_t length)
{
    log(std::string(kTag) + "expectedContentLength: " + std::to_string(length));
    m_state.setExpectedContentLength(length);
}

void UpdateManager::dataReceived(std::uint64_t length)
{
    // The length is that of the newly received piece, not a running total; the state adds the
    // pieces up.
    m_state.updateDownloadProgress(length);
}

void UpdateManager::extractionBegan()
{
    const std::string shown = version();
    log(std::string(kTag) + "extracting v" + shown);
    m_state.setPhase(UpdatePhase::Extracting{shown});
}

void UpdateManager::extractionProgress(double fraction)
{
    // Extraction shares the download's progress value, but its fraction replaces what is there and
    // is not added to it.
    m_state.setDownloadProgress(fraction);
}

void UpdateManager::readyToInstallAndRelaunch(ChoiceReply reply)
{
    m_installReply = std::move(reply);
    m_state.setPhase(UpdatePhase::ReadyToInstall{version()});
}

void UpdateManager::installing(bool, std::function<void()>) {}

void UpdateManager::installedAndRelaunched(bool, Acknowledgement acknowledgement)
{
    goIdle();
    if (acknowledgement)
        acknowledgement();
}

void UpdateManager::dismissUpdateInterface()
{
    log(std::string(kTag) + "dismissUpdateInstallation");
    // The callbacks are dropped without being called: here the updater ends the round itself, and
    // a button pressed later must not answer it.
    m_updateReply = nullptr;
    m_installReply = nullptr;
    m_downloadCancellation = nullptr;
    m_checkCancellation = nullptr;
    m_errorAcknowledgement = nullptr;
    goIdle();
}

void UpdateManager::focusUpdate()
{
    // The pill may not exist yet, since start makes it only after starting the updater. Idle and
    // checking have nothing to bring to the front.
    if (!m_pillController || !m_state.phase().isVisible())
        return;
    m_pillController->ensurePanel();
    m_pillController->orderFront();
}

void UpdateManager::validUpdateFound(const UpdateItem &item)
{
    m_pendingVersion = item.displayVersion;
    // Only an idle state is turned into an offer, so a running check, a download or an error on
    // show is not overwritten. The version is remembered in either case.
    if (!m_state.phase().is<UpdatePhase::Idle>())
        return;
    m_state.setPhase(UpdatePhase::Available{item.displayVersion});
    m_state.resetProgress();
}

void UpdateManager::noUpdateFoundForCheck()
{
    // Ends only a running check; any other phase, such as an offer or an error, stays on show.
    if (m_state.phase().is<UpdatePhase::Checking>())
        goIdle();
}

bool UpdateManager::shouldDownloadReleaseNotes(const UpdateItem &)
{
    // The notes would go nowhere, as releaseNotesReceived ignores its text.
    return false;
}

std::string UpdateManager::version() const
{
    // Reads "?" as long as no update has been reported.
    return m_pendingVersion.value_or("?");
}

void UpdateManager::goIdle()
{
    m_state.setPhase(UpdatePhase::Idle{});
    m_state.resetProgress();
}

void UpdateManager::log(const std::string &line) const
{
    m_dependencies.log(line);
}

} // namespace quillo::update
