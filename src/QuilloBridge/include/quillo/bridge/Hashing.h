#pragma once
// Combines hashes of the fields of a value type, for the std::hash
// specialisations of the shared value types.
#include <cstddef>
#include <functional>

namespace quillo {

template <class T>
void hashCombine(std::size_t &seed, const T &value)
{
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace quillo
