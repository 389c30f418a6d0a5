/*
 * Picks an insertion profile from the application id and the role of the focused element; the
 * first matching rule wins, so their order matters.
 */
#include "quillo/platform/InsertionContextClassifier.h"

#include "quillo/platform/KnownApplications.h"

namespace quillo::platform {

InsertionAppProfile InsertionContextClassifier::classify(const std::optional<std::string> &applicationId,
                                                         const std::optional<std::string> &role)
{
    if (applicationId && TerminalApplications::contains(*applicationId))
        return InsertionAppProfile::terminal;
    // Tested before the role, so a web area inside a listed application keeps this profile instead
    // of becoming web.
    if (applicationId && EventDrivenSinglePassApplications::contains(*applicationId))
        return InsertionAppProfile::eventDrivenSinglePass;
    if (role == "AXTerminal")
        return InsertionAppProfile::terminal;
    if (role == "AXWebArea")
        return InsertionAppProfile::web;
    if (!applicationId)
        return InsertionAppProfile::normal;
    if (BrowserApplications::contains(*applicationId))
        return InsertionAppProfile::web;
    return InsertionAppProfile::normal;
}

} // namespace quillo::platform
