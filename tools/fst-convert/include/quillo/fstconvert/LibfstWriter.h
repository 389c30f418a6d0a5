#pragma once
// Writes a transducer read from OpenFst as a .libfst.fst image: every non-zero
// label shifted by one (OpenFst's byte labels are the byte value, ours byte + 1),
// 32-bit weights widened to double, each state's arcs in stored order after a
// stable sort by input label, +infinity as the final weight of non-final
// states, and the start state kept (none becomes 0xffffffff).
#include <cstddef>
#include <vector>

#include <quillo/fstconvert/OpenFstReader.h>

namespace quillo::fstconvert {

std::vector<std::byte> writeLibfstImage(const SourceFst &fst);

} // namespace quillo::fstconvert
