#pragma once
// The one thread of the process that uses libatspi. It owns the GMainContext
// the accessibility bus connection is attached to and turns it between
// calls, so the programs' events keep libatspi's cache current there and
// never on the main thread. Work posted from any thread runs on it in order;
// `call` from another thread blocks that thread until the work has run.
// Started on first use; lives as long as the process.
#include <functional>
#include <future>
#include <type_traits>

namespace quillo::platform::atspithread {

// Whether atspi_init succeeded (on the thread, once).
bool connected();
bool isCurrent();
// Moves the connections libatspi opened to programs since the last move
// (it attaches them to the default context) over to the thread. On the
// thread only; done after every turn of its loop and by the calls that may
// open connections.
void keepConnectionsHere();
void post(std::function<void()> work);
// Sets the deadline of each bus call (milliseconds), for the calls posted
// after it.
void setCallTimeout(int milliseconds);

template <class F>
std::invoke_result_t<F &> call(F &&work)
{
    if (isCurrent())
        return work();
    std::packaged_task<std::invoke_result_t<F &>()> task(std::forward<F>(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
}

} // namespace quillo::platform::atspithread
