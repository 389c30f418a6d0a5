// Printing the output tape of a linear transducer.
#include <libfst/string.h>

namespace quillo::libfst {

std::optional<std::vector<std::uint8_t>> printStringFromTape(const MutableFst &fst)
{
    if (fst.start() == kNoState || fst.start() >= fst.numStates())
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    StateId current = fst.start();
    // A linear path visits each state once; more steps than states means a cycle.
    for (std::size_t steps = 0; steps <= fst.numStates(); ++steps) {
        const MutableState &state = fst.state(current);
        if (isFinite(state.final) && state.arcs.empty())
            return bytes;
        if (state.arcs.size() != 1)
            return std::nullopt;
        const Arc &arc = state.arcs.front();
        if (arc.olabel != kEpsilon)
            bytes.push_back(byteOfLabel(arc.olabel));
        if (arc.nextstate == kNoState || arc.nextstate >= fst.numStates())
            return std::nullopt;
        current = arc.nextstate;
    }
    return std::nullopt;
}

} // namespace quillo::libfst
