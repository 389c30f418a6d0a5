#pragma once
// Why cloud access is degraded or unavailable without the backend refusing it.
// The cloud-token store decides which situation gives which issue.
namespace quillo::app {

enum class CloudAccessBootstrapIssue {
    missingToken,        // no usable token is held yet (none provisioned, pending or expired)
    transientFailure,    // the last attempt failed in a way that may pass by itself
    invalidToken,        // the user's session was rejected and could not be renewed
    notConfigured,       // no cloud backend is set up for this installation or machine
    invalidResponse,     // the backend's observation lacked what its status promised
    providerUnavailable, // the backend reports the token provider as unavailable
};

} // namespace quillo::app
