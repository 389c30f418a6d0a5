/*
 * Maps slider positions to values and back, giving defined results for unusable widths and ranges.
 */
#include "quillo/mainui/components/SliderMapping.h"

#include <algorithm>
#include <cmath>

namespace quillo::mainui::components {

double sliderValue(double x, double width, double lower, double upper)
{
    // A non-finite x also gives the lower bound.
    const double t = width > 0 && std::isfinite(x) ? std::clamp(x / width, 0.0, 1.0) : 0.0;
    return lower + (upper - lower) * t;
}

double sliderFillWidth(double value, double lower, double upper, double width)
{
    const double span = upper - lower;
    // For example, 15 in 10...20 gives 0.5, or 100 of 200 points.
    const double fraction = span > 0 ? (value - lower) / span : 0.0;
    // The negated test also catches a NaN width.
    if (!(width > 0) || std::isnan(fraction))
        return 0.0;
    return std::clamp(fraction * width, 0.0, width);
}

} // namespace quillo::mainui::components
