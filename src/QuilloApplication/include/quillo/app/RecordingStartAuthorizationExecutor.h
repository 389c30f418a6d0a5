#pragma once
// Starts a recording only once the microphone may be used. Written over any
// coroutine task type, so this module stays free of an async library: the
// caller names its task type (for example QCoro::Task<RecordingStartOutcome>).
// Main thread; suspends while the two operations run.
#include <optional>
#include <string>
#include <utility>

#include "quillo/app/RecordingStartOutcome.h"

namespace quillo::app {

struct RecordingStartAuthorizationExecutor {
    // `requestMicrophone()` yields whether the microphone may be used;
    // `startRecording()` yields the error description of a failed start, or
    // none. A refusal answers permissionDenied without trying to start.
    template <class Task, class RequestMicrophone, class StartRecording>
    static Task startIfAllowed(RequestMicrophone requestMicrophone, StartRecording startRecording)
    {
        auto permission = requestMicrophone();
        const bool allowed = co_await std::move(permission);
        if (!allowed)
            co_return RecordingStartOutcome::permissionDenied();
        auto start = startRecording();
        std::optional<std::string> error = co_await std::move(start);
        if (error)
            co_return RecordingStartOutcome::failed(std::move(*error));
        co_return RecordingStartOutcome::started();
    }
};

} // namespace quillo::app
