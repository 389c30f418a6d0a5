#pragma once
// The platform operations a guided permission request runs through: the
// microphone request, the accessibility prompt and the three privacy panes.
// Every operation runs on the main thread. fromPermissionClient() binds them
// to a permission client; tests give recording lambdas.
#include <qcoro/qcorotask.h>

#include <functional>

namespace quillo::platform {
class PermissionClient;
}

namespace quillo::startup {

struct StartupPermissionFlowDependencies {
    // Asks for microphone access; answers whether it is granted.
    std::function<QCoro::Task<bool>()> requestMicrophone;
    std::function<void()> openMicrophonePrivacyPane;
    // Makes the system ask for accessibility access where it can.
    std::function<void()> triggerAccessibilityPrompt;
    std::function<void()> openAccessibilityPrivacyPane;
    std::function<void()> openInputMonitoringPrivacyPane;

    // The operations of `client`, which must outlive the returned value. The
    // accessibility prompt is the client's accessibility check with prompting on.
    static StartupPermissionFlowDependencies fromPermissionClient(platform::PermissionClient &client);
};

} // namespace quillo::startup
