#pragma once
// How the main window's flat slider maps between a value in lower...upper and
// a position on its bar of `width` points. Pure.
namespace quillo::mainui::components {

// The value for a pointer at `x` (control coordinates): t = x / width limited
// to 0...1, then lower + (upper - lower) * t, unrounded. A bar without width
// gives the lower bound.
double sliderValue(double x, double width, double lower, double upper);

// The filled part of the bar: (value - lower) / (upper - lower) of `width`,
// limited to 0...width; empty when the range has no span.
double sliderFillWidth(double value, double lower, double upper, double width);

} // namespace quillo::mainui::components
