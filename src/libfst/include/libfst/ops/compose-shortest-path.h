#pragma once
// The single best path of the composition A o B of a mutable transducer A with
// a frozen transducer B, found by a shortest-path search (Dijkstra's algorithm)
// over triples (state of A, state of B, epsilon-filter state) expanded on
// demand, without building the composition. Reads A and B only; safe to run
// from several threads at once, also on the same B.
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
};

std::string_view describe(ComposeError error);

// The best path as a linear transducer: n + 1 states for n steps, start 0, arc k
// from state k to k + 1 with that step's labels and weight, the last state final
// with the final weight of the pair reached. The empty transducer (no states,
// start kNoState) when A has no start, B's start is kNoState, `count` is 0, or
// no pair of final states is reachable. Only `count` 0 and 1 are supported.
//
// Weights are tropical and the search is exact for non-negative weights. With
// negative weights the path found may be worse than the best one: a state is
// expanded once, when it leaves the queue, and is never updated afterwards.
//
// `stats`, when given, receives the size of the search (for tests and benchmarks).
struct SearchStats {
    std::uint64_t states = 0;   // search states reached
    std::uint64_t expanded = 0; // search states taken from the queue and expanded
};

std::variant<MutableFst, ComposeError> composeShortestPath(const MutableFst &a, const Fst &b, std::uint32_t count,
                                                           SearchStats *stats = nullptr);

} // namespace quillo::libfst
