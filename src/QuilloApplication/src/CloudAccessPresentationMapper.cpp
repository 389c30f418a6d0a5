/*
 * Turns a cloud access failure into fixed English text for the user. unavailable() covers a cloud
 * engine that could not be started, and blocked() covers access that was refused and adds a button
 * title and an action. Both are stateless lookups, so the same reason gives the same text.
 */
#include "quillo/app/CloudAccessPresentationMapper.h"

namespace quillo::app {
namespace {

constexpr const char *kTemporarilyUnavailableTitle = "Cloud engine is temporarily unavailable.";
constexpr const char *kCheckNetworkMessage = "Check network status and try again in a moment.";
constexpr const char *kOpenSettings = "Open Settings";

} // namespace

CloudAccessUnavailableText CloudAccessPresentationMapper::unavailable(CloudAccessBootstrapIssue issue)
{
    // These three issues share one text because the advice is the same for each. There is no
    // default label, so a compiler that checks enum switches can point out a newly added issue.
    switch (issue) {
    case CloudAccessBootstrapIssue::missingToken:
        return {"Cloud engine isn't ready yet.", "Token is still unavailable. Please try again in a moment."};
    case CloudAccessBootstrapIssue::transientFailure:
    case CloudAccessBootstrapIssue::invalidResponse:
    case CloudAccessBootstrapIssue::providerUnavailable:
        return {kTemporarilyUnavailableTitle, kCheckNetworkMessage};
    case CloudAccessBootstrapIssue::invalidToken:
        return {"Cloud session needs refresh.", "Please retry in a moment or sign in again if the problem continues."};
    case CloudAccessBootstrapIssue::notConfigured:
        return {"Cloud engine isn't configured.", "Open Quillo settings and verify the cloud backend configuration."};
    }
    return {kTemporarilyUnavailableTitle, kCheckNetworkMessage}; // unreachable: every case returns
}

// The snapshot parameter is unnamed because the text depends on the reason alone.
CloudAccessBlockedPresentation CloudAccessPresentationMapper::blocked(const CloudAccessBlockReason &reason,
                                                                      const std::optional<CloudAccessSnapshot> &)
{
    switch (reason.kind()) {
    case CloudAccessBlockReason::Kind::invalidToken:
        return {"Session expired.", "Session expired. Re-authenticating\u2026", kOpenSettings,
                CloudAccessBlockedAction::settings};
    case CloudAccessBlockReason::Kind::machineIDRequired:
        return {"Device ID unavailable.", "Machine identifier is unavailable. Open Settings to retry.", kOpenSettings,
                CloudAccessBlockedAction::settings};
    // An unknown reason leaves the switch for the general policy text below. Its code is not shown
    // to the user.
    case CloudAccessBlockReason::Kind::unknown:
        break;
    }
    return {"Cloud access blocked.", "Cloud access is blocked by server policy.", kOpenSettings,
            CloudAccessBlockedAction::settings};
}

} // namespace quillo::app
