#pragma once
// What the About tab's "Updates" row offers for the update's phase: while an
// update is on offer, "<version> available" and an "Update" button that
// installs it; in every other phase a "Check for updates" button. Pure.
#include <string>

#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::pages {

struct AboutUpdatesAction {
    enum class Kind { install, check };

    Kind kind = Kind::check;
    // "<version> available" for install; empty for check.
    std::string availableText;

    static AboutUpdatesAction forPhase(const update::UpdatePhase &phase);

    friend bool operator==(const AboutUpdatesAction &, const AboutUpdatesAction &) = default;
};

} // namespace quillo::mainui::dashboard::pages
