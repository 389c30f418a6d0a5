// Mutable transducers: building, cloning with exact capacities, projection and
// compiling a byte string into its linear acceptor.
#include <libfst/mutable-fst.h>

#include <numeric>

namespace quillo::libfst {

// Builds a transducer in m_states, where a StateId is the index of a state. A state must therefore
// be added before it is named: setFinal, addArc and reserveArcs index without a check. The calls
// that edit states, arcs or the start raise m_changes, while the two reserve calls leave it alone.
// compileString uses these same calls to lay a chain of states.
StateId MutableFst::addState()
{
    m_states.emplace_back();
    ++m_changes;
    return StateId(m_states.size() - 1);
}

void MutableFst::reserveStates(std::size_t count)
{
    m_states.reserve(count);
}

void MutableFst::setStart(StateId state)
{
    m_start = state;
    ++m_changes;
}

void MutableFst::setFinal(StateId state, Weight weight)
{
    m_states[state].final = weight;
    ++m_changes;
}

void MutableFst::addArc(StateId from, const Arc &arc)
{
    m_states[from].arcs.push_back(arc);
    ++m_changes;
}

void MutableFst::reserveArcs(StateId state, std::size_t count)
{
    m_states[state].arcs.reserve(count);
}

void MutableFst::projectLabels(bool ontoOutput)
{
    for (auto &state : m_states) {
        for (auto &arc : state.arcs) {
            if (ontoOutput)
                arc.ilabel = arc.olabel;
            else
                arc.olabel = arc.ilabel;
        }
    }
    ++m_changes;
}

std::size_t MutableFst::numArcs() const
{
    return std::accumulate(m_states.begin(), m_states.end(), std::size_t{0},
                           [](std::size_t n, const MutableState &s) { return n + s.arcs.size(); });
}

MutableFst MutableFst::clone() const
{
    MutableFst copy;
    copy.m_states.reserve(m_states.size());
    for (const auto &state : m_states) {
        MutableState &target = copy.m_states.emplace_back();
        target.final = state.final;
        target.arcs.reserve(state.arcs.size());
        target.arcs.assign(state.arcs.begin(), state.arcs.end());
    }
    copy.m_start = m_start;
    // The copy counts its own edits from 0, whatever the source went through.
    copy.m_changes = 0;
    return copy;
}

MutableFst compileString(std::span<const std::uint8_t> bytes)
{
    MutableFst fst;
    const std::size_t n = bytes.size();
    fst.reserveStates(n + 1);
    // One state more than there are bytes: two bytes give states 0, 1 and 2, arcs 0 to 1 and 1 to
    // 2, and state 2 final. An empty span gives state 0 alone, both start and final, which accepts
    // the empty string.
    for (std::size_t i = 0; i <= n; ++i)
        fst.addState();
    fst.setStart(0);
    fst.setFinal(StateId(n), kWeightOne);
    for (std::size_t i = 0; i < n; ++i) {
        const Label label = labelOfByte(bytes[i]);
        fst.reserveArcs(StateId(i), 1);
        fst.addArc(StateId(i), Arc{kWeightOne, label, label, StateId(i + 1)});
    }
    return fst;
}

} // namespace quillo::libfst
