/*
 * Chooses the update action for a phase; a stopped updater outranks even an available version, and
 * "1.2" reads "1.2 available".
 */
#include "quillo/mainui/dashboard/pages/AboutUpdatesAction.h"

namespace quillo::mainui::dashboard::pages {

AboutUpdatesAction AboutUpdatesAction::forPhase(const update::UpdatePhase &phase, bool updaterRunning)
{
    if (!updaterRunning)
        return {Kind::unavailable, kNotConfiguredText};
    if (const auto *available = std::get_if<update::UpdatePhase::Available>(&phase.value))
        return {Kind::install, available->version + " available"};
    return {Kind::check, {}};
}

} // namespace quillo::mainui::dashboard::pages
