#pragma once
// A fire-and-forget coroutine: starts at once, frees its frame when it ends.
// Only the kit's own helpers use it; they keep the state it reports into alive
// through shared ownership. An exception escaping it is a bug and terminates.
#include <coroutine>
#include <exception>

namespace quillo::async::detail {

struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

} // namespace quillo::async::detail
