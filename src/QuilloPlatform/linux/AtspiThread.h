#pragma once
// The one thread of the process that uses libatspi. It owns the GMainContext
// the accessibility bus connection is attached to and turns it between
// calls, so the programs' events keep libatspi's cache current there and
// never on the main thread. Work posted from any thread runs on it in order;
// `call` from another thread blocks that thread until the work has run.
// Started on first use; lives as long as the process.
//
// libatspi is set up on the first bus there is (`reconnect` looks again
// while there has been none). When that bus goes away (its launcher restarts
// or dies) and the thread sees it go (the socket hangs up, or the connection
// reports its end), libatspi's connections are not dispatched again; its
// state is torn down between two pieces of work and libatspi is never called
// again: it cannot be set up a second time in one process. Objects it handed
// out before are never passed to it again (nor released). A bus that closes
// while libatspi is itself handling an event is seen only afterwards: that
// handling is libatspi's own, and it may still fail there.
#include <functional>
#include <future>
#include <string>
#include <type_traits>

namespace quillo::platform::atspithread {

// Whether libatspi holds a live accessibility bus connection. From any
// thread; on the thread it also notices a connection that has just closed.
bool connected();
// On the thread: sets libatspi up if there was no bus so far and one is
// there now. Returns `connected()`.
bool reconnect();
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
// Where the loss of the bus is logged: called on the main
// thread (the lines are posted there). The last one set is used, until its
// `owner` clears it.
using Log = std::function<void(const std::string &)>;
void setLog(const void *owner, Log log);
void clearLog(const void *owner);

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
