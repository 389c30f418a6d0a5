#include "AtspiThread.h"

#include <atspi/atspi.h>

#include <future>
#include <thread>

namespace quillo::platform::atspithread {
namespace {

// The longest the bus connection waits for the registry while it starts.
constexpr int kStartupCallTimeoutMs = 1000;
constexpr int kDefaultCallTimeoutMs = 300;

struct Worker {
    GMainContext *context = g_main_context_new();
    // Never turned: it holds the connections for a moment while they move.
    GMainContext *spare = g_main_context_new();
    std::thread::id id;
    bool connected = false;
    std::thread thread;

    Worker()
    {
        std::promise<void> started;
        auto ready = started.get_future();
        thread = std::thread([this, &started] {
            g_main_context_push_thread_default(context);
            id = std::this_thread::get_id();
            // atspi_init attaches the bus connection to the default context
            // (the main thread's); it moves to this thread's context before
            // the main thread runs again, so no message is dispatched there.
            // Without an accessibility bus libatspi holds no connection,
            // and handing it a context would dereference the missing one.
            const int status = atspi_init();
            connected = status == 0 || status == 1;
            if (connected && atspi_get_a11y_bus() != nullptr) {
                atspi_set_main_context(context);
                atspi_set_timeout(kDefaultCallTimeoutMs, kStartupCallTimeoutMs);
            }
            started.set_value();
            for (;;) {
                g_main_context_iteration(context, TRUE);
                keepConnectionsHere();
            }
        });
        ready.wait();
    }

    // libatspi attaches the private connection it opens to each program to
    // the default context, whatever its main context is; there the main
    // thread would dispatch it. Setting the main context anew moves every
    // connection it has over to this thread.
    void keepConnectionsHere()
    {
        // libatspi hands its bus connection to the new context without
        // checking it: once the bus has gone (its launcher ended, or the
        // session bus a test started for us), that would abort the process.
        if (!connected || atspi_get_a11y_bus() == nullptr)
            return;
        atspi_set_main_context(spare);
        atspi_set_main_context(context);
    }
};

// Never destroyed: libatspi's state is the process's, and so is its thread.
Worker &worker()
{
    static Worker *instance = new Worker;
    return *instance;
}

gboolean runWork(gpointer data)
{
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) { delete static_cast<std::function<void()> *>(data); }

} // namespace

bool connected() { return worker().connected; }

void keepConnectionsHere() { worker().keepConnectionsHere(); }

bool isCurrent() { return std::this_thread::get_id() == worker().id; }

void post(std::function<void()> work)
{
    auto *owned = new std::function<void()>(std::move(work));
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runWork, owned, dropWork);
    g_source_attach(source, worker().context);
    g_source_unref(source);
}

void setCallTimeout(int milliseconds)
{
    post([milliseconds] {
        if (worker().connected)
            atspi_set_timeout(milliseconds, kStartupCallTimeoutMs);
    });
}

} // namespace quillo::platform::atspithread
