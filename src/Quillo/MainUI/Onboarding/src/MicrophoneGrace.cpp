/*
 * Turns single looks at the microphone into a verdict by remembering when the current run of
 * missing looks began; one granted look ends the run.
 */
#include "quillo/mainui/onboarding/MicrophoneGrace.h"

namespace quillo::mainui::onboarding {

MicrophoneGrace::Verdict MicrophoneGrace::look(bool granted, async::MonotonicTime now)
{
    if (granted) {
        m_missingSince.reset();
        return Verdict::granted;
    }
    // Set only by the first missing look; setting it at later ones would restart the grace each
    // time.
    if (!m_missingSince)
        m_missingSince = now;
    return now - *m_missingSince >= kGrace ? Verdict::missing : Verdict::undecided;
}

} // namespace quillo::mainui::onboarding
