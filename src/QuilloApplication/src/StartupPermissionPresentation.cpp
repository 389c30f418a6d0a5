/*
 * Turns three authorization flags into a list of missing permissions, and that list into message
 * text and an action title. The caller carries the list from missingPermissions() to the other
 * methods, so nothing is stored between calls. The text covers granted permissions too, while the
 * title depends only on what is missing.
 */
#include "quillo/app/StartupPermissionPresentation.h"

#include <algorithm>

namespace quillo::app {

namespace {

bool contains(const std::vector<StartupPermission> &list, StartupPermission permission)
{
    return std::find(list.begin(), list.end(), permission) != list.end();
}

std::string line(bool missing, std::string_view text)
{
    // Both forms start with a bullet, and the check mark is added when the permission is not
    // missing.
    return std::string(missing ? "\u2022 " : "\u2022 \u2713 ") + std::string(text);
}

} // namespace

std::vector<StartupPermission> StartupPermissionPresentation::missingPermissions(bool microphoneAuthorized,
                                                                                 bool accessibilityAuthorized,
                                                                                 bool inputMonitoringAuthorized)
{
    // Each permission is added at most once, so a size of 1 in primaryActionTitle() means exactly
    // one is missing.
    std::vector<StartupPermission> missing;
    if (!microphoneAuthorized)
        missing.push_back(StartupPermission::microphone);
    if (!accessibilityAuthorized)
        missing.push_back(StartupPermission::accessibility);
    if (!inputMonitoringAuthorized)
        missing.push_back(StartupPermission::inputMonitoring);
    return missing;
}

std::string StartupPermissionPresentation::permissionsMessage(const std::vector<StartupPermission> &missing,
                                                              std::string_view sessionNeed)
{
    // A non-empty sessionNeed replaces the whole input monitoring text, including the part in
    // brackets.
    return "Permissions required to use Quillo:\n" +
           line(contains(missing, StartupPermission::microphone), "Microphone (for recording)") + "\n" +
           line(contains(missing, StartupPermission::accessibility), "Accessibility (for inserting text)") + "\n" +
           line(contains(missing, StartupPermission::inputMonitoring),
                sessionNeed.empty() ? std::string_view("Input Monitoring (for global hotkey)") : sessionNeed);
}

std::string StartupPermissionPresentation::primaryActionTitle(const std::vector<StartupPermission> &missing)
{
    // An empty list also gets the general title, so front() is never called without an element.
    if (missing.size() == 1)
        return actionTitle(missing.front());
    return "Grant Permissions";
}

std::string StartupPermissionPresentation::actionTitle(StartupPermission permission)
{
    switch (permission) {
    case StartupPermission::microphone:
        return "Enable Microphone";
    case StartupPermission::accessibility:
        return "Enable Accessibility";
    case StartupPermission::inputMonitoring:
        return "Enable Input Monitoring";
    }
    // Reached only when the value matches no case above.
    return "Grant Permissions";
}

} // namespace quillo::app
