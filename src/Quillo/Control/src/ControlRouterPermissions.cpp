// The three permissions: read without prompting, or requested.
#include "quillo/control/ControlRouter.h"

#include "quillo/control/JsonRequestBody.h"
#include "quillo/platform/PermissionClient.h"

namespace quillo::control {
namespace {

using Status = audio::MicrophonePermission::Status;

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The return after it serves values outside the enumeration.
std::string_view statusText(Status status)
{
    switch (status) {
    case Status::notDetermined:
        return "notDetermined";
    case Status::restricted:
        return "restricted";
    case Status::denied:
        return "denied";
    case Status::authorized:
        return "authorized";
    }
    return "notDetermined";
}

ControlResponse permissionReply(const std::string &type, bool granted)
{
    return ControlResponse::json({{"type", type}, {"granted", granted}});
}

} // namespace

// The microphone has a status text besides its flag, and only authorized counts as granted; the
// other two are plain yes or no. The false argument keeps this read from prompting.
nlohmann::json ControlRouter::getPermissionsObject() const
{
    const Status microphone = m_permissionClient.microphoneStatus();
    const bool accessibility = m_permissionClient.hasAccessibilityPermission(false);
    const bool inputMonitoring = m_permissionClient.hasInputMonitoringPermission();
    return {
        {"microphone", {{"status", statusText(microphone)}, {"granted", microphone == Status::authorized}}},
        {"accessibility", {{"granted", accessibility}}},
        {"inputMonitoring", {{"granted", inputMonitoring}}},
    };
}

ControlResponse ControlRouter::getPermissions() const
{
    return ControlResponse::json(getPermissionsObject());
}

QCoro::Task<ControlResponse> ControlRouter::requestPermission(Body body)
{
    const auto request = parseJsonObject(body);
    // A missing body, one that is not an object and one without a usable "type" all end as an
    // empty optional, hence one shared 400.
    const auto type = request ? stringMember(*request, "type") : std::nullopt;
    if (!type)
        co_return ControlResponse::error("Missing permission type", 400);

    // The reply waits until the microphone request has ended, so granted is its result. Type names
    // compare exactly.
    if (*type == "microphone") {
        const bool granted = co_await m_permissionClient.requestMicrophone();
        co_return permissionReply(*type, granted);
    }
    if (*type == "accessibility") {
        // Unlike the read above, true is passed here to ask for the prompt.
        const bool granted = m_permissionClient.hasAccessibilityPermission(true);
        if (!granted)
            m_permissionClient.openAccessibilityPrivacyPane();
        // The flag was read before the pane was opened. A caller that got false has to read the
        // permissions again to see what the user did there.
        co_return permissionReply(*type, granted);
    }
    if (*type == "inputMonitoring") {
        // This is the same query as in the plain read; the request part consists of opening the
        // pane when the answer is no.
        const bool granted = m_permissionClient.hasInputMonitoringPermission();
        if (!granted)
            m_permissionClient.openInputMonitoringPrivacyPane();
        co_return permissionReply(*type, granted);
    }
    co_return ControlResponse::error("Unknown permission type: " + *type, 400);
}

} // namespace quillo::control
