#pragma once
// A permission client with settable answers that counts what it was asked,
// for tests of the parts that take a PermissionClient.
#include "quillo/platform/PermissionClient.h"

namespace quillo::platform::fakes {

class FakePermissionClient final : public PermissionClient {
public:
    using Status = audio::MicrophonePermission::Status;

    Status microphone = Status::notDetermined;
    bool grantOnRequest = true; // what a request answers while not determined
    bool accessibility = false;
    bool grantAccessibilityOnPrompt = false;
    bool inputMonitoring = false;

    int microphoneRequests = 0;
    int accessibilityPrompts = 0; // checks made with promptIfMissing while missing
    int accessibilityPaneOpens = 0;
    int inputMonitoringPaneOpens = 0;
    int microphonePaneOpens = 0;

    Status microphoneStatus() override { return microphone; }
    bool isMicrophoneAuthorized() override { return microphone == Status::authorized; }
    QCoro::Task<bool> requestMicrophone() override
    {
        ++microphoneRequests;
        if (microphone == Status::notDetermined)
            microphone = grantOnRequest ? Status::authorized : Status::denied;
        co_return microphone == Status::authorized;
    }
    bool hasAccessibilityPermission(bool promptIfMissing) override
    {
        if (promptIfMissing && !accessibility) {
            ++accessibilityPrompts;
            accessibility = grantAccessibilityOnPrompt;
        }
        return accessibility;
    }
    void openAccessibilityPrivacyPane() override { ++accessibilityPaneOpens; }
    bool hasInputMonitoringPermission() override { return inputMonitoring; }
    void openInputMonitoringPrivacyPane() override { ++inputMonitoringPaneOpens; }
    void openMicrophonePrivacyPane() override { ++microphonePaneOpens; }
};

} // namespace quillo::platform::fakes
