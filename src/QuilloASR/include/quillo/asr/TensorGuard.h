#pragma once
// Runs tensor work at the module's edge: a TensorError (or any other
// std::exception, such as a failed allocation) becomes a TensorFailure error,
// so no exception leaves the module.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

// The first line of an exception's text.
Qwen3ASRError tensorFailure(const std::exception &e);

// fn() returns T (or Result<T, Qwen3ASRError>); the guard returns Result<T, Qwen3ASRError>.
template <class Fn>
auto guardTensorWork(Fn &&fn)
{
    using R = std::invoke_result_t<Fn>;
    if constexpr (tl::detail::is_expected<R>::value) {
        try {
            return std::forward<Fn>(fn)();
        } catch (const std::exception &e) {
            return R(fail(tensorFailure(e)));
        }
    } else {
        using Out = Result<R, Qwen3ASRError>;
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<Fn>(fn)();
                return Out{};
            } else {
                return Out(std::forward<Fn>(fn)());
            }
        } catch (const std::exception &e) {
            return Out(fail(tensorFailure(e)));
        }
    }
}

} // namespace quillo::asr
