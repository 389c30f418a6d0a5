/*
 * Translates a preflight outcome into what the app should do: proceed, or block with a short
 * notice and, in some cases, a route to open. Cloud texts come from CloudAccessPresentationMapper,
 * and the remaining ones are written here or taken from the compatibility status. The plan is
 * plain data, so showing the notice and following the route are left to the caller.
 */
#include "quillo/app/PreflightOutcomePlanner.h"

#include "quillo/app/CloudAccessPresentationMapper.h"
#include "quillo/bridge/Overloaded.h"

namespace quillo::app {

namespace {

using Outcome = PreflightChecker::Outcome;
using Block = PreflightOutcomePlan::Block;

// Fills in the route and the texts and leaves the other fields at their defaults. Callers that
// need a prompt, a status or the diagnostics flag set them on the returned block.
Block block(std::optional<MainUIRoute> route, std::string title, std::optional<std::string> message = std::nullopt)
{
    Block b;
    b.route = route;
    b.transientTitle = std::move(title);
    b.transientMessage = std::move(message);
    return b;
}

PreflightOutcomePlan blocked(Block b)
{
    return {std::move(b)};
}

PreflightPromptAction promptAction(CloudAccessBlockedAction action)
{
    // Maps the mapper's action type to the planner's own, so users of the plan need not know the
    // cloud type.
    switch (action) {
    case CloudAccessBlockedAction::settings:
        return PreflightPromptAction::openSettings;
    }
    return PreflightPromptAction::openSettings;
}

} // namespace

PreflightOutcomePlan PreflightOutcomePlanner::plan(const PreflightChecker::Outcome &outcome)
{
    // Each outcome type has its own handler, so a new outcome does not compile until a plan is
    // chosen for it.
    return std::visit(
        Overloaded{
            [](const Outcome::Ready &) { return PreflightOutcomePlan::proceed(); },
            [](const Outcome::NeedsPermissions &) {
                return blocked(block(MainUIRoute::onboarding, "Setup required. Open Quillo to continue."));
            },
            [](const Outcome::NeedsProviderSetup &) {
                return blocked(block(MainUIRoute::onboarding, "Provider setup required. Open Quillo to continue."));
            },
            [](const Outcome::NeedsProvider &) {
                return blocked(block(MainUIRoute::onboarding, "Select a transcription provider in Quillo."));
            },
            [](const Outcome::NeedsBuiltinModelSetup &) {
                auto b = block(MainUIRoute::transcribe, "Download a voice model in Quillo to continue.");
                // This is the one outcome that requests the model setup diagnostics.
                b.shouldLogBuiltinModelSetupDiagnostics = true;
                return blocked(std::move(b));
            },
            [](const Outcome::BuiltinIncompatible &incompatible) {
                // There is no route here, only the message. The status itself is passed along too,
                // so the caller has the details behind the text.
                auto b = block(std::nullopt, incompatible.status.userMessage());
                b.incompatibleStatus = incompatible.status;
                return blocked(std::move(b));
            },
            [](const Outcome::CloudAccessPreparing &) {
                return blocked(block(std::nullopt, "Preparing cloud access\u2026", "Please try again in a moment."));
            },
            [](const Outcome::CloudAccessUnavailable &unavailable) {
                // The text is a non-const local so that its strings can be moved into the block.
                auto text = CloudAccessPresentationMapper::unavailable(unavailable.issue);
                return blocked(block(std::nullopt, std::move(text.title), std::move(text.message)));
            },
            [](const Outcome::CloudAccessBlocked &refused) {
                auto notice = CloudAccessPresentationMapper::blocked(refused.reason, refused.snapshot);
                auto b = block(MainUIRoute::settings, std::move(notice.title), std::move(notice.message));
                // A refusal is the one outcome that carries a prompt button, in addition to the
                // settings route. Title and action both come from the same notice, which keeps the
                // label matched to what the button does.
                b.promptActionTitle = std::move(notice.actionTitle);
                b.promptAction = promptAction(notice.action);
                return blocked(std::move(b));
            }},
        outcome.value());
}

} // namespace quillo::app
