#pragma once
// A visitor built from lambdas, one per alternative of a variant.

namespace quillo::app {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace quillo::app
