#pragma once
// Presents the updater's steps: the manager is the updater's user driver and
// delegate, keeps the replies the updater waits for until the user answers,
// and writes each step into the update state, the only writer of it. One
// shared instance per process (shared()), which lives until the process ends;
// tests make their own with a fake updater. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/update/UpdatePillController.h"
#include "quillo/update/UpdateState.h"
#include "quillo/update/UpdaterCallbacks.h"

namespace quillo::update {

class Updater;

class UpdateManager final : public UpdaterUserDriver, public UpdaterDelegate {
public:
    using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterUserDriver &, UpdaterDelegate &)>;
    using PillFactory = std::function<std::unique_ptr<UpdatePillController>(UpdateState &, UpdatePillActions)>;
    // Takes one finished line; the default writes it to the system log.
    using LogSink = std::function<void(const std::string &line)>;

    // What the manager makes and where it logs; an empty member takes the
    // application's own (the real updater, the real pill, the system log).
    struct Dependencies {
        UpdaterFactory makeUpdater;
        PillFactory makePill;
        LogSink log;
    };

    explicit UpdateManager(Dependencies dependencies = {});
    ~UpdateManager() override;
    UpdateManager(const UpdateManager &) = delete;
    UpdateManager &operator=(const UpdateManager &) = delete;

    // The process's one manager, made on first use and never destroyed.
    static UpdateManager &shared();

    UpdateState &state() { return m_state; }
    const UpdateState &state() const { return m_state; }
    // None before start(); kept once made, also when it failed to start.
    Updater *updater() const { return m_updater.get(); }
    // The updater was made and started (it has a feed address, a signing key
    // and a version); false before start() and after a failed start.
    bool isUpdaterRunning() const { return m_updater && m_updaterStarted; }
    UpdatePillController *pillController() const { return m_pillController.get(); }
    // The version of the last update the updater reported; never cleared.
    const std::optional<std::string> &pendingVersion() const { return m_pendingVersion; }

    // Makes and starts the updater, then the pill (also when the updater
    // failed to start). Only the first call does anything.
    void start();
    // Answers the pending question (the ready-to-install one first) with
    // install; nothing without one.
    void installUpdate();
    // Acknowledges a failure, else declines the pending question; then idle.
    void dismissUpdate();
    // Acknowledges a failure, goes idle and starts a check the user asked for.
    void retryUpdate();

    // UpdaterUserDriver
    void permissionRequested(std::function<void(UpdatePermissionResponse)> reply) override;
    void userCheckBegan(Cancellation cancellation) override;
    void updateFound(const UpdateItem &item, ChoiceReply reply) override;
    void releaseNotesReceived(const std::string &notes) override;
    void releaseNotesFailed(const std::string &error) override;
    void noUpdateFound(const std::string &error, Acknowledgement acknowledgement) override;
    void updaterError(const std::string &error, Acknowledgement acknowledgement) override;
    void downloadBegan(Cancellation cancellation) override;
    void expectedContentLength(std::uint64_t length) override;
    void dataReceived(std::uint64_t length) override;
    void extractionBegan() override;
    void extractionProgress(double fraction) override;
    void readyToInstallAndRelaunch(ChoiceReply reply) override;
    void installing(bool applicationTerminated, std::function<void()> retryTermination) override;
    void installedAndRelaunched(bool relaunched, Acknowledgement acknowledgement) override;
    void dismissUpdateInterface() override;
    void focusUpdate() override;

    // UpdaterDelegate
    void validUpdateFound(const UpdateItem &item) override;
    void noUpdateFoundForCheck() override;
    bool shouldDownloadReleaseNotes(const UpdateItem &item) override;

private:
    // The last reported version, or "?" when none was reported yet.
    std::string version() const;
    void goIdle();
    void log(const std::string &line) const;

    Dependencies m_dependencies;
    UpdateState m_state;
    std::unique_ptr<Updater> m_updater;
    bool m_updaterStarted = false;
    std::unique_ptr<UpdatePillController> m_pillController;
    ChoiceReply m_updateReply;
    ChoiceReply m_installReply;
    Cancellation m_downloadCancellation;
    Cancellation m_checkCancellation;
    Acknowledgement m_errorAcknowledgement;
    std::optional<std::string> m_pendingVersion;
};

} // namespace quillo::update
