/*
 * Checks whether the previous session crashed and, if it did and left an event ID, queues feedback
 * and shows the crash report.
 */
#include "quillo/app/PreviousCrashPrompt.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::app {

bool PreviousCrashPrompt::run(const PreviousCrashPromptContext &context, const PreviousCrashPromptDependencies &deps)
{
    if (!context.showHUD)
        return false;
    if (!deps.didCrashInPreviousSession || !deps.didCrashInPreviousSession())
        return false;
    const auto eventID = deps.previousCrashEventID ? deps.previousCrashEventID() : std::nullopt;
    if (!eventID)
        return false;
    // An address that is blank after trimming is passed on as none.
    std::optional<std::string> email = unicode::trimmed(context.reportEmail);
    if (email->empty())
        email.reset();
    if (deps.enqueueAutoFeedback)
        deps.enqueueAutoFeedback(*eventID, email);
    if (deps.showCrashErrorReport)
        deps.showCrashErrorReport(kTitle, kDetail, deps.showMiniHUD ? deps.showMiniHUD : std::function<void()>([] {}));
    // Reports true once an event ID exists, even when neither callback is set.
    return true;
}

} // namespace quillo::app
