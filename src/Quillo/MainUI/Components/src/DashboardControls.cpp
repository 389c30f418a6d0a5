/*
 * Exposes the slider mapping to QML by forwarding to the free functions.
 */
#include "quillo/mainui/components/DashboardControls.h"

#include "quillo/mainui/components/SliderMapping.h"

namespace quillo::mainui::components {

double DashboardControls::sliderValue(double x, double width, double lower, double upper) const
{
    // The namespace qualifier matters: the bare name would find this member and recurse.
    return components::sliderValue(x, width, lower, upper);
}

double DashboardControls::sliderFillWidth(double value, double lower, double upper, double width) const
{
    return components::sliderFillWidth(value, lower, upper, width);
}

} // namespace quillo::mainui::components
