#pragma once
// A mutable transducer: a list of states, each with its final weight and its
// arcs in insertion order, a start state and a change counter. The library
// makes them (from a byte string, or as the result of a composition); every one
// it makes is linear and acyclic. Not thread-safe: one owner at a time.
// Allocation failures surface as std::bad_alloc and leave no partial object.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <libfst/arc.h>

namespace quillo::libfst {

struct MutableState {
    Weight final = kWeightZero;
    std::vector<Arc> arcs;
};

class MutableFst {
public:
    MutableFst() = default;
    MutableFst(MutableFst &&) noexcept = default;
    MutableFst &operator=(MutableFst &&) noexcept = default;
    // Copies go through clone(), so a copy is always a visible decision.
    MutableFst(const MutableFst &) = delete;
    MutableFst &operator=(const MutableFst &) = delete;

    StateId addState();
    void reserveStates(std::size_t count);
    void setStart(StateId state);
    void setFinal(StateId state, Weight weight);
    void addArc(StateId from, const Arc &arc);
    void reserveArcs(StateId state, std::size_t count);
    // Rewrites every arc label in place: side 0 copies ilabel to olabel, side 1
    // copies olabel to ilabel. Weights, states and finals stay.
    void projectLabels(bool ontoOutput);

    StateId start() const { return m_start; }
    std::size_t numStates() const { return m_states.size(); }
    std::size_t numArcs() const;
    const MutableState &state(StateId state) const { return m_states[state]; }
    std::span<const MutableState> states() const { return m_states; }
    std::uint64_t changeCount() const { return m_changes; }
    bool isEmpty() const { return m_start == kNoState; }

    // A deep copy whose state and arc lists have exactly the needed capacity,
    // with its change counter at 0.
    MutableFst clone() const;

private:
    std::vector<MutableState> m_states;
    std::uint64_t m_changes = 0;
    StateId m_start = kNoState;
};

// The linear acceptor of `bytes`: states 0..n, start 0, state n final with
// weight 0.0, arc i from state i to i + 1 labelled byte i + 1 on both sides.
MutableFst compileString(std::span<const std::uint8_t> bytes);

} // namespace quillo::libfst
