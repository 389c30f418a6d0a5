#pragma once
// A visitor made of lambdas, one per alternative of a std::variant:
//   std::visit(Overloaded{[](const A &a) { ... }, [](const B &b) { ... }}, value);
namespace quillo {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace quillo
