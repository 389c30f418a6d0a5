/*
 * Turns a download fraction and a total size into the bar's fill, its figures and its caption. If
 * the fraction is not finite, or a figure does not fit an int, all of them fall back to zero
 * together.
 */
#include "quillo/mainui/dashboard/pages/ModelProgress.h"

#include <cmath>
#include <limits>
#include <optional>

namespace quillo::mainui::dashboard::pages {

namespace {

// The value truncated toward zero, or nothing when it is not finite or does not fit an int.
std::optional<int> truncatedInt(double value)
{
    // Must come first: NaN makes both range comparisons below false and would reach the cast,
    // which is undefined for it.
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(std::numeric_limits<int>::min()) ||
        whole > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(whole);
}

} // namespace

ProgressBarContent progressBarContent(double progress, int totalMB)
{
    // Truncates, so 0.5 of 605 MB gives 302.
    const auto downloaded = truncatedInt(progress * totalMB);
    const auto percent = truncatedInt((progress > 1 ? 1.0 : progress) * 100);
    if (!std::isfinite(progress) || !downloaded || !percent)
        return {0, 0, 0, progressText(0, 0, totalMB)};
    // Keeps the fill between 0 and 1.
    const double fill = progress > 1 ? 1.0 : (progress > 0 ? progress : 0.0);
    return {fill, *downloaded, *percent, progressText(*percent, *downloaded, totalMB)};
}

std::string progressText(int percent, int downloadedMB, int totalMB)
{
    return std::to_string(percent) + "% \u2014 " + std::to_string(downloadedMB) + " MB / " +
           std::to_string(totalMB) + " MB";
}

} // namespace quillo::mainui::dashboard::pages
