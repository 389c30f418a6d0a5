#pragma once
// Result<T, E>: a value or a typed error, in the shape of C++23 std::expected.
// Every module returns it at its edge; no exception crosses a module boundary.
#include <tl/expected.hpp>

namespace quillo {

template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] constexpr tl::unexpected<std::decay_t<E>> fail(E &&error)
{
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

} // namespace quillo
