#pragma once
// The three permissions Quillo needs (microphone, accessibility, input
// monitoring), asked one query at a time, and the settings panes where a user
// grants them. Nothing is cached: every call asks the system again. A missing
// permission is a false answer, never an error. Implementations:
// SystemPermissionClient and, for tests, FakePermissionClient. Main thread.
#include <qcoro/qcorotask.h>

#include "quillo/audio/MicrophonePermission.h"

namespace quillo::platform {

class PermissionClient {
public:
    virtual ~PermissionClient() = default;

    virtual audio::MicrophonePermission::Status microphoneStatus() = 0;
    // True only for an authorised status.
    virtual bool isMicrophoneAuthorized() = 0;
    virtual QCoro::Task<bool> requestMicrophone() = 0;
    // `promptIfMissing`: whether the system may ask the user now (only an
    // explicit grant action of the user passes true).
    virtual bool hasAccessibilityPermission(bool promptIfMissing) = 0;
    virtual void openAccessibilityPrivacyPane() = 0;
    // Never prompts.
    virtual bool hasInputMonitoringPermission() = 0;
    virtual void openInputMonitoringPrivacyPane() = 0;
    virtual void openMicrophonePrivacyPane() = 0;
};

} // namespace quillo::platform
