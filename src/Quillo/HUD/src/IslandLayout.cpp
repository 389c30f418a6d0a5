/*
 * Steps the displayed transcribing width towards the measured one, within fixed limits. Narrower
 * text never shrinks it; only a displayed width above the maximum comes down.
 */
#include "quillo/hud/IslandLayout.h"

#include <algorithm>
#include <cmath>

namespace quillo::hud {

// One call moves at most 15, so a target 40 wider is reached in steps of 15, 15 and 10. A
// remainder of 0.5 or less is closed at once.
double nextTranscribingWidth(double displayed, double measured)
{
    const double target = std::clamp(std::max(displayed, measured), kTranscribingMinWidth, kTranscribingMaxWidth);
    const double difference = target - displayed;
    if (std::abs(difference) > 0.5)
        return displayed + std::clamp(difference, -15.0, 15.0);
    return target;
}

} // namespace quillo::hud
