#pragma once
// Printing a linear mutable transducer's output labels as bytes (label l is the
// byte l - 1, low 8 bits kept).
#include <cstdint>
#include <optional>
#include <vector>

#include <libfst/mutable-fst.h>

namespace quillo::libfst {

// The output labels of a linear transducer as bytes, or nothing when the
// transducer is empty or not a linear string. A final state without arcs ends
// the walk; a final state with exactly one arc is passed through. The walk is
// bounded by the number of states, so a cycle is "not a string".
std::optional<std::vector<std::uint8_t>> printStringFromTape(const MutableFst &fst);

} // namespace quillo::libfst
