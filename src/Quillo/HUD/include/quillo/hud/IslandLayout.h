#pragma once
// Layout rules of the HUD island that are not fixed numbers. Pure.
namespace quillo::hud {

// The live-transcript pill's width range.
inline constexpr double kTranscribingMinWidth = 120;
inline constexpr double kTranscribingMaxWidth = 340;

// One 16 ms step of the live-transcript width follower: towards the larger of
// the shown and the measured width (kept within 120...340), at most 15 points a
// step, never narrower than the shown width; within half a point it lands on
// the target.
double nextTranscribingWidth(double displayed, double measured);

} // namespace quillo::hud
