#pragma once
// The permission client of the running system: the microphone through the
// audio module's MicrophonePermission, accessibility and input monitoring
// and the panes through Permissions. Holds only the shared microphone
// permission, so copies are interchangeable. Main thread.
#include <memory>

#include "quillo/platform/PermissionClient.h"

namespace quillo::platform {

class SystemPermissionClient final : public PermissionClient {
public:
    explicit SystemPermissionClient(std::shared_ptr<audio::MicrophonePermission> microphone);

    audio::MicrophonePermission::Status microphoneStatus() override;
    bool isMicrophoneAuthorized() override;
    QCoro::Task<bool> requestMicrophone() override;
    bool hasAccessibilityPermission(bool promptIfMissing) override;
    void openAccessibilityPrivacyPane() override;
    bool hasInputMonitoringPermission() override;
    void openInputMonitoringPrivacyPane() override;
    void openMicrophonePrivacyPane() override;

private:
    std::shared_ptr<audio::MicrophonePermission> m_microphone;
};

} // namespace quillo::platform
