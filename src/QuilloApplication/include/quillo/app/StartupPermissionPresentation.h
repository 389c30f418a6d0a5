#pragma once
// The permissions dictation needs, as an ordered list of the missing ones, and
// the fixed English texts of a permission prompt. Pure; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "quillo/app/StartupState.h"

namespace quillo::app {

struct StartupPermissionPresentation {
    StartupPermissionPresentation() = delete;

    // Always in the order microphone, accessibility, input monitoring.
    static std::vector<StartupPermission> missingPermissions(bool microphoneAuthorized, bool accessibilityAuthorized,
                                                             bool inputMonitoringAuthorized);

    // A heading and one line per permission, always all three in the order
    // microphone, accessibility, input monitoring; a granted one carries a
    // check mark. Joined by "\n", no line feed at the end. A non-empty
    // `sessionNeed` (what a session without X11 keys lacks, as the listener
    // logs it) is the input monitoring line's text instead.
    static std::string permissionsMessage(const std::vector<StartupPermission> &missing,
                                          std::string_view sessionNeed = {});
    // The one permission's own title when exactly one is missing, else
    // "Grant Permissions" (also for none).
    static std::string primaryActionTitle(const std::vector<StartupPermission> &missing);
    static std::string actionTitle(StartupPermission permission);
};

} // namespace quillo::app
