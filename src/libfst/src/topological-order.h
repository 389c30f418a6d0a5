#pragma once
// Topological ranks of a graph's states by Kahn's algorithm, for the loader
// (the input-epsilon arcs of a frozen transducer) and the search (the arcs of A).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillo::libfst {

// `successors(state, visit)` calls `visit(target)` for every arc of the graph
// that leaves `state`; it is called twice per state. On success every state s
// gets ranks[s], its position in a topological order (each arc leads to a
// higher rank), and the result is true; false when the arcs form a cycle, and
// `ranks` then holds nothing of use. Both spans have one entry per state;
// `order` is scratch.
template <class Successors>
bool rankTopologically(std::span<std::uint32_t> ranks, std::span<std::uint32_t> order, Successors &&successors)
{
    const std::size_t n = ranks.size();
    // ranks holds in-degrees first.
    std::fill(ranks.begin(), ranks.end(), 0u);
    for (std::size_t s = 0; s < n; ++s)
        successors(std::uint32_t(s), [&](std::uint32_t t) { ++ranks[t]; });
    std::size_t tail = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (ranks[s] == 0)
            order[tail++] = std::uint32_t(s);
    }
    for (std::size_t head = 0; head < tail; ++head) {
        successors(order[head], [&](std::uint32_t t) {
            if (--ranks[t] == 0)
                order[tail++] = t;
        });
    }
    if (tail != n)
        return false; // the states of a cycle never reach in-degree 0
    for (std::size_t k = 0; k < n; ++k)
        ranks[order[k]] = std::uint32_t(k);
    return true;
}

} // namespace quillo::libfst
