#pragma once
// A microphone found missing counts as missing only once it has stayed
// missing for kGrace (several looks a second apart): at login the window can
// open before the sound server accepts clients, and one refused look must not
// send a finished onboarding back to its start. Until then the answer is
// undecided and the gates change nothing. A granted look ends the grace.
// A plain value; the caller passes the time of each look. Any thread.
#include <optional>

#include "quillo/async/Clock.h"

namespace quillo::mainui::onboarding {

class MicrophoneGrace {
public:
    static constexpr async::Duration kGrace = std::chrono::seconds(3);

    enum class Verdict { granted, missing, undecided };

    // The verdict of a look at `now` that found the microphone `granted`.
    Verdict look(bool granted, async::MonotonicTime now);

private:
    std::optional<async::MonotonicTime> m_missingSince;
};

} // namespace quillo::mainui::onboarding
