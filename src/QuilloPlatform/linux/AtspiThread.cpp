#include "AtspiThread.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib-unix.h>

#include <QCoreApplication>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "quillo/async/MainThread.h"

namespace quillo::platform::atspithread {
namespace {

// The longest the bus connection waits for the registry while it starts.
constexpr int kStartupCallTimeoutMs = 1000;
constexpr int kDefaultCallTimeoutMs = 300;

constexpr const char *kLostLine =
    "[Accessibility] accessibility bus lost: text goes in by paste or typing until Quillo restarts";

struct Worker {
    // Shared with the posting threads.
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    // The context the loop turns. While libatspi has state it is libatspi's
    // main context; once the bus has gone the loop moves to a fresh one.
    GMainContext *active = g_main_context_new();
    std::shared_ptr<const Log> log;
    const void *logOwner = nullptr;
    std::atomic<bool> live{false};
    std::thread::id id;

    // The thread's own.
    // Never turned: it holds the connections for a moment while they move.
    GMainContext *spare = g_main_context_new();
    // libatspi has been set up on a bus and not torn down since.
    bool hasState = false;
    // atspi_init has been called. It is called once: torn down, libatspi
    // keeps its table of programs by bus name, and a new bus hands the same
    // names out again, so a second set-up would meet the disposed programs
    // of the old bus under the names of new ones.
    bool initialised = false;
    // The accessibility bus connection of libatspi's state, referenced.
    DBusConnection *bus = nullptr;
    // Set by the hang-up watch and the disconnection filter.
    bool gone = false;
    GSource *hangUpWatch = nullptr;
    int callTimeoutMs = kDefaultCallTimeoutMs;
    std::thread thread;

    Worker()
    {
        std::promise<void> started;
        auto ready = started.get_future();
        thread = std::thread([this, &started] {
            g_main_context_push_thread_default(active);
            id = std::this_thread::get_id();
            build();
            started.set_value();
            run();
        });
        ready.wait();
    }

    [[noreturn]] void run()
    {
        for (;;) {
            bool waiting = false;
            GMainContext *context = nullptr;
            {
                std::lock_guard lock(mutex);
                waiting = !queue.empty();
                context = active;
            }
            g_main_context_iteration(context, !waiting);
            settle();
            if (auto work = take()) {
                (*work)();
                settle();
            }
        }
    }

    std::optional<std::function<void()>> take()
    {
        std::lock_guard lock(mutex);
        if (queue.empty())
            return std::nullopt;
        auto work = std::move(queue.front());
        queue.pop_front();
        return work;
    }

    bool busConnected() const { return hasState && !gone && dbus_connection_get_is_connected(bus); }

    // Between two pieces of work, where no libatspi call is under way.
    void settle()
    {
        if (hasState && !busConnected())
            tearDown();
        keepConnectionsHere();
    }

    static gboolean onHangUp(gint, GIOCondition, gpointer data)
    {
        static_cast<Worker *>(data)->markGone();
        return G_SOURCE_CONTINUE; // destroyed with the rest of the state
    }

    static DBusHandlerResult onMessage(DBusConnection *, DBusMessage *message, void *data)
    {
        if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected"))
            static_cast<Worker *>(data)->markGone();
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void markGone()
    {
        gone = true;
        live = false;
    }

    // Sets libatspi up on the bus that is there now, if there is one and it
    // was never set up. Its calls abort the process once it holds no bus (it
    // would start again and find none), so it is set up only on a connection
    // that is open, and not used again after a failed set-up.
    void build()
    {
        if (initialised)
            return;
        DBusConnection *found = atspi_get_a11y_bus();
        if (!found || !dbus_connection_get_is_connected(found))
            return;
        initialised = true;
        // The bus libatspi takes is the connection just found (it keeps it).
        if (atspi_init() != 0)
            return;
        bus = dbus_connection_ref(atspi_get_a11y_bus());
        dbus_connection_add_filter(bus, onMessage, this, nullptr);
        // atspi_init attached the bus connection to the default context (the
        // main thread's); it moves to this thread's context before the main
        // thread runs again, so no message is dispatched there.
        atspi_set_main_context(active);
        atspi_set_timeout(callTimeoutMs, kStartupCallTimeoutMs);
        // The bus closing is seen here before libatspi reads the end of its
        // connection: the watch outranks libatspi's sources, so in the turn
        // that sees the hang-up nothing of libatspi's runs.
        int fd = -1;
        if (dbus_connection_get_unix_fd(bus, &fd)) {
            hangUpWatch = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_NVAL));
            g_source_set_priority(hangUpWatch, G_PRIORITY_HIGH);
            g_source_set_callback(hangUpWatch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onHangUp)),
                                  this, nullptr);
            g_source_attach(hangUpWatch, active);
        }
        hasState = true;
        gone = false;
        live = true;
    }

    // The bus has gone: libatspi's connections are dispatched no more (their
    // sources stay behind in a context that is never turned again), its
    // state is dropped, and it is not called again.
    void tearDown()
    {
        live = false;
        hasState = false;
        if (hangUpWatch) {
            g_source_destroy(hangUpWatch);
            g_source_unref(hangUpWatch);
            hangUpWatch = nullptr;
        }
        {
            std::lock_guard lock(mutex);
            // The old context is never freed: libatspi keeps pointers to the
            // sources it attached there.
            g_main_context_pop_thread_default(active);
            active = g_main_context_new();
            g_main_context_push_thread_default(active);
        }
        dbus_connection_remove_filter(bus, onMessage, this);
        dbus_connection_unref(bus);
        bus = nullptr;
        // Closes libatspi's connections to the programs too, so they do not
        // queue their events for a reader that no longer reads them.
        (void)atspi_exit(); // the count of objects still referenced: those are stale now
        announce(kLostLine);
    }

    // libatspi attaches the private connection it opens to each program to
    // the default context, whatever its main context is; there the main
    // thread would dispatch it. Setting the main context anew moves every
    // connection it has over to this thread.
    void keepConnectionsHere()
    {
        // libatspi hands its bus connection to the new context without
        // checking it, and looks for a new bus when the connection has
        // closed: only while the bus is there.
        if (!busConnected())
            return;
        atspi_set_main_context(spare);
        atspi_set_main_context(active);
    }

    void announce(std::string line)
    {
        if (!QCoreApplication::instance())
            return;
        async::postToMainThread([this, line = std::move(line)] {
            std::shared_ptr<const Log> current;
            {
                std::lock_guard lock(mutex);
                current = log;
            }
            if (current && *current)
                (*current)(line);
        });
    }
};

// Never destroyed: libatspi's state is the process's, and so is its thread.
Worker &worker()
{
    static Worker *instance = new Worker;
    return *instance;
}

} // namespace

bool connected()
{
    Worker &w = worker();
    if (isCurrent() && w.hasState && !w.busConnected())
        w.markGone();
    return w.live;
}

bool reconnect()
{
    Worker &w = worker();
    w.settle();
    w.build();
    return w.live;
}

void keepConnectionsHere() { worker().keepConnectionsHere(); }

bool isCurrent() { return std::this_thread::get_id() == worker().id; }

void post(std::function<void()> work)
{
    Worker &w = worker();
    GMainContext *context = nullptr;
    {
        std::lock_guard lock(w.mutex);
        w.queue.push_back(std::move(work));
        context = w.active;
    }
    g_main_context_wakeup(context);
}

void setCallTimeout(int milliseconds)
{
    post([milliseconds] {
        Worker &w = worker();
        w.callTimeoutMs = milliseconds;
        if (w.busConnected())
            atspi_set_timeout(milliseconds, kStartupCallTimeoutMs);
    });
}

void setLog(const void *owner, Log log)
{
    Worker &w = worker();
    std::lock_guard lock(w.mutex);
    w.log = std::make_shared<const Log>(std::move(log));
    w.logOwner = owner;
}

void clearLog(const void *owner)
{
    Worker &w = worker();
    std::lock_guard lock(w.mutex);
    if (w.logOwner != owner)
        return;
    w.log.reset();
    w.logOwner = nullptr;
}

} // namespace quillo::platform::atspithread
