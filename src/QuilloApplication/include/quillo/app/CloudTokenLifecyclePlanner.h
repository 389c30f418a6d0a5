#pragma once
// Whether the cloud-token refresh loop is to run, from whether the selected
// transcription and compose providers need a cloud token. Pure.
namespace quillo::app {

enum class CloudTokenLifecycleAction {
    startIfIdle,     // the loop is to run: start it unless it is already running
    stopRefreshLoop, // the loop is to stop
};

struct CloudTokenLifecyclePlanner {
    CloudTokenLifecyclePlanner() = delete;

    static CloudTokenLifecycleAction decide(bool transcribeNeedsCloudToken, bool composeNeedsCloudToken)
    {
        return transcribeNeedsCloudToken || composeNeedsCloudToken ? CloudTokenLifecycleAction::startIfIdle
                                                                   : CloudTokenLifecycleAction::stopRefreshLoop;
    }
};

} // namespace quillo::app
