/*
 * Puts the microphone permission and the static desktop checks behind one object. Microphone
 * questions go to the shared permission object given at construction; accessibility, input
 * monitoring and the settings panes are passed on to Permissions.
 */
#include "quillo/platform/SystemPermissionClient.h"

#include "quillo/platform/Permissions.h"

namespace quillo::platform {

SystemPermissionClient::SystemPermissionClient(std::shared_ptr<audio::MicrophonePermission> microphone)
    : m_microphone(std::move(microphone))
{
}

audio::MicrophonePermission::Status SystemPermissionClient::microphoneStatus() { return m_microphone->status(); }

bool SystemPermissionClient::isMicrophoneAuthorized()
{
    return microphoneStatus() == audio::MicrophonePermission::Status::authorized;
}

QCoro::Task<bool> SystemPermissionClient::requestMicrophone()
{
    auto microphone = m_microphone; // keeps the permission alive across the wait
    // The request stays in the coroutine's frame until it has been answered. After the wait only
    // locals are used, so the answer does not depend on this client still existing.
    auto requesting = microphone->request();
    const bool granted = co_await requesting;
    co_return granted;
}

bool SystemPermissionClient::hasAccessibilityPermission(bool promptIfMissing)
{
    return Permissions::hasAccessibilityPermission(promptIfMissing);
}

void SystemPermissionClient::openAccessibilityPrivacyPane() { Permissions::openAccessibilityPrivacyPane(); }

bool SystemPermissionClient::hasInputMonitoringPermission() { return Permissions::hasInputMonitoringPermission(); }

void SystemPermissionClient::openInputMonitoringPrivacyPane() { Permissions::openInputMonitoringPrivacyPane(); }

void SystemPermissionClient::openMicrophonePrivacyPane() { Permissions::openMicrophonePrivacyPane(); }

} // namespace quillo::platform
