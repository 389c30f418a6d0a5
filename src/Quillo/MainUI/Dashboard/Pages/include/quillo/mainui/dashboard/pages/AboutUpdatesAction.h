#pragma once
// What the About tab's "Updates" row offers for the update's phase: while an
// update is on offer, "<version> available" and an "Update" button that
// installs it; in every other phase a "Check for updates" button. A copy with
// no running updater (no feed address or signing key built in) offers no check
// at all and says so. Pure.
#include <string>

#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::pages {

struct AboutUpdatesAction {
    enum class Kind { install, check, unavailable };

    // What the row says while no updater runs.
    static constexpr const char *kNotConfiguredText = "Updates are not configured in this build";

    Kind kind = Kind::check;
    // "<version> available" for install; kNotConfiguredText for unavailable;
    // empty for check.
    std::string availableText;

    static AboutUpdatesAction forPhase(const update::UpdatePhase &phase, bool updaterRunning = true);

    friend bool operator==(const AboutUpdatesAction &, const AboutUpdatesAction &) = default;
};

} // namespace quillo::mainui::dashboard::pages
