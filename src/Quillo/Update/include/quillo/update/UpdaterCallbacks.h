#pragma once
// What the updater asks of the application while it checks, downloads,
// unpacks and installs an update: the user driver presents every step (the
// updater shows no window of its own) and answers the questions through the
// replies it is handed; the delegate hears of found and missing updates.
// Every callback comes on the main thread and returns at once; a reply or an
// acknowledgement may be kept and called later, on the main thread, at most
// once.
#include <cstdint>
#include <functional>
#include <string>

namespace quillo::update {

// The user's answer to "install this update?".
enum class UpdateChoice { install, dismiss };

// A found update as the application sees it.
struct UpdateItem {
    // As the feed gives it, e.g. "1.4.2".
    std::string displayVersion;
    // Bytes of the archive as announced; 0 when none is announced.
    std::uint64_t contentLength = 0;
};

struct UpdatePermissionResponse {
    bool automaticUpdateChecks = true;
    bool sendSystemProfile = false;
};

class UpdaterUserDriver {
public:
    using Cancellation = std::function<void()>;
    using Acknowledgement = std::function<void()>;
    using ChoiceReply = std::function<void(UpdateChoice)>;

    virtual ~UpdaterUserDriver() = default;

    virtual void permissionRequested(std::function<void(UpdatePermissionResponse)> reply) = 0;
    virtual void userCheckBegan(Cancellation cancellation) = 0;
    virtual void updateFound(const UpdateItem &item, ChoiceReply reply) = 0;
    virtual void releaseNotesReceived(const std::string &notes) = 0;
    virtual void releaseNotesFailed(const std::string &error) = 0;
    virtual void noUpdateFound(const std::string &error, Acknowledgement acknowledgement) = 0;
    // `error` is the failure's description for the user.
    virtual void updaterError(const std::string &error, Acknowledgement acknowledgement) = 0;
    virtual void downloadBegan(Cancellation cancellation) = 0;
    virtual void expectedContentLength(std::uint64_t length) = 0;
    virtual void dataReceived(std::uint64_t length) = 0;
    virtual void extractionBegan() = 0;
    virtual void extractionProgress(double fraction) = 0;
    virtual void readyToInstallAndRelaunch(ChoiceReply reply) = 0;
    virtual void installing(bool applicationTerminated, std::function<void()> retryTermination) = 0;
    virtual void installedAndRelaunched(bool relaunched, Acknowledgement acknowledgement) = 0;
    virtual void dismissUpdateInterface() = 0;
    virtual void focusUpdate() = 0;
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual void validUpdateFound(const UpdateItem &item) = 0;
    virtual void noUpdateFoundForCheck() = 0;
    virtual bool shouldDownloadReleaseNotes(const UpdateItem &item) = 0;
};

} // namespace quillo::update
