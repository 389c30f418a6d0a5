#pragma once
// The handle of a running permission poll (StartupPermissionFlowExecutor::
// startPollTask). cancel() ends the poll early; dropping the handle cancels it
// too. Either way the poll still calls its onUpdate and onFinish callbacks,
// later, from the event loop, so they must not rely on the handle's owner
// being alive. Main thread.
#include <memory>

#include "quillo/async/TaskScope.h"

namespace quillo::startup {

class StartupPermissionPollTask {
public:
    StartupPermissionPollTask();
    StartupPermissionPollTask(StartupPermissionPollTask &&) noexcept = default;
    StartupPermissionPollTask &operator=(StartupPermissionPollTask &&) noexcept = default;
    ~StartupPermissionPollTask() = default;

    void cancel();
    // False once the poll has called its callbacks.
    bool isRunning() const;

private:
    friend struct StartupPermissionFlowExecutor;
    // Owns the poll's coroutine and cancels it when the handle goes.
    std::unique_ptr<async::TaskScope> m_scope;
};

} // namespace quillo::startup
