#pragma once
// The model card's progress bar: how far its fill reaches and the text under
// it ("50% — 385 MB / 770 MB"). A progress beyond 1 fills the bar and shows
// 100%, with the megabytes of the unlimited value; a negative one leaves the
// bar empty and shows its negative percentage and megabytes. A progress that
// is not a finite number, or whose megabytes do not fit an int, leaves the bar
// empty and shows "0% — 0 MB / <total> MB". Pure; any thread.
#include <string>

namespace quillo::mainui::dashboard::pages {

struct ProgressBarContent {
    // The part of the track the fill covers, 0 to 1.
    double fillFraction = 0;
    // progress × total, truncated toward zero.
    int downloadedMB = 0;
    // The progress limited to at most 1, as a percentage truncated toward zero.
    int percent = 0;
    std::string text;

    friend bool operator==(const ProgressBarContent &, const ProgressBarContent &) = default;
};

ProgressBarContent progressBarContent(double progress, int totalMB);

// "<percent>% — <downloaded> MB / <total> MB".
std::string progressText(int percent, int downloadedMB, int totalMB);

} // namespace quillo::mainui::dashboard::pages
