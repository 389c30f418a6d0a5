#pragma once
// Tropical weights: an IEEE 754 double; one is 0.0 and zero is +infinity, which
// means unreachable for a distance and not final for a final weight.
#include <cmath>
#include <limits>

namespace quillo::libfst {

using Weight = double;

inline constexpr Weight kWeightOne = 0.0;
inline constexpr Weight kWeightZero = std::numeric_limits<double>::infinity();

// A weight is finite when its magnitude is not infinite.
inline bool isFinite(Weight w) { return !std::isinf(w); }

// The semiring product: addition, except that an infinite operand (of either
// sign) gives zero (+infinity).
inline Weight times(Weight a, Weight b)
{
    if (std::isinf(a) || std::isinf(b))
        return kWeightZero;
    return a + b;
}

} // namespace quillo::libfst
