#pragma once
// Labels, state numbers and the arc of a mutable transducer. Label 0 is epsilon;
// byte b of a text is the label b + 1.
#include <cstdint>

#include <libfst/weight.h>

namespace quillo::libfst {

using Label = std::uint32_t;
using StateId = std::uint32_t;

inline constexpr Label kEpsilon = 0;
// No state; as a start state it means the empty transducer.
inline constexpr StateId kNoState = 0xffffffffu;

struct Arc {
    Weight weight = kWeightOne;
    Label ilabel = kEpsilon;
    Label olabel = kEpsilon;
    StateId nextstate = kNoState;

    friend bool operator==(const Arc &, const Arc &) = default;
};

inline constexpr Label labelOfByte(std::uint8_t byte) { return Label(byte) + 1; }
// Keeps the low 8 bits of label - 1, so labels above 256 wrap.
inline constexpr std::uint8_t byteOfLabel(Label label) { return std::uint8_t((label - 1) & 0xffu); }

} // namespace quillo::libfst
