#pragma once
// The single best path of the composition A o B of a mutable transducer A with
// a frozen transducer B, found by a shortest-path search over triples (state of
// A, state of B, epsilon-filter state) expanded on demand, without building the
// composition. Exact also with negative weights. Reads A and B only; safe to
// run from several threads at once, also on the same B.
#include <cstdint>
#include <string_view>
#include <variant>

#include <libfst/fst.h>
#include <libfst/mutable-fst.h>

namespace quillo::libfst {

enum class ComposeError {
    UnsupportedPathCount,
    OutOfMemory,
    TooManySearchStates,
    NegativeCycle,
};

std::string_view describe(ComposeError error);

// The best path as a linear transducer: n + 1 states for n steps, start 0, arc k
// from state k to k + 1 with that step's labels and weight, the last state final
// with the final weight of the pair reached. The empty transducer (no states,
// start kNoState) when A has no start, B's start is kNoState, `count` is 0, or
// no pair of final states is reachable. Only `count` 0 and 1 are supported.
//
// Weights are tropical and may be negative; the path returned is a best one.
// When A is acyclic and so are B's input-epsilon arcs (a compiled string and the
// shipped transducers), the search takes the states in the order of their
// ranks, each once. Otherwise it is label-correcting, and fails with
// NegativeCycle when a cycle of negative weight is reachable, which leaves no
// best path (the cycle need not reach a final state).
//
// `stats`, when given, receives the size of the search (for tests and benchmarks).
struct SearchStats {
    std::uint64_t states = 0;   // search states reached
    std::uint64_t expanded = 0; // search states taken from the queue and expanded
};

std::variant<MutableFst, ComposeError> composeShortestPath(const MutableFst &a, const Fst &b, std::uint32_t count,
                                                           SearchStats *stats = nullptr);

} // namespace quillo::libfst
