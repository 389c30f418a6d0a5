#pragma once
// Result<T, E>: a value or a typed error, in the shape of C++23 std::expected.
// Every module returns it at its edge; no exception crosses a module boundary.
// It is [[nodiscard]]: dropping one drops an error unseen, so a caller that
// means to ignore it says so with a (void) cast and a comment.
#include <tl/expected.hpp>

#include <type_traits>
#include <utility>

namespace quillo {

// tl::expected with the attribute; it converts to and from tl::expected, so the
// monadic helpers (and_then, map, ...) work as they are.
template <class T, class E>
class [[nodiscard]] Result : public tl::expected<T, E> {
    using Base = tl::expected<T, E>;

public:
    using Base::Base;

    Result() = default;
    Result(const Base &other) : Base(other) {}
    Result(Base &&other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}

    // Assigns whatever tl::expected takes (a value, an error, an expected) the
    // way tl::expected does.
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, Result> && std::is_assignable_v<Base &, U>)
    Result &operator=(U &&value)
    {
        Base::operator=(std::forward<U>(value));
        return *this;
    }
};

// An exact match for two Results, so that tl's candidates (each a conversion
// to the base away) are not weighed against each other. Both sides are
// deduced: a Result compared with a value still goes to tl.
template <class T, class E, class U, class G>
constexpr bool operator==(const Result<T, E> &a, const Result<U, G> &b)
{
    return static_cast<const tl::expected<T, E> &>(a) == static_cast<const tl::expected<U, G> &>(b);
}

template <class E>
using Unexpected = tl::unexpected<E>;

template <class E>
[[nodiscard]] constexpr tl::unexpected<std::decay_t<E>> fail(E &&error)
{
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

} // namespace quillo

// A Result is an expected to tl's own checks, so and_then and or_else take
// callables that return one, and so does code that asks the same trait.
template <class T, class E>
struct tl::detail::is_expected_impl<quillo::Result<T, E>> : std::true_type {};
