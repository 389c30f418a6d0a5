#pragma once
// App-hang detection. A watchdog thread posts a ping to the main thread's
// event loop and waits for it to be answered; when a ping stays unanswered
// for the timeout, the hang is reported once (until the main thread answers
// again). AppHangTracker is the decision, free of threads and clocks, so it
// can be driven step by step; AppHangWatchdog runs it on a thread of its own.
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "quillo/async/Clock.h"

namespace quillo::reporting {

class AppHangTracker {
public:
    explicit AppHangTracker(async::Duration timeout) : m_timeout(timeout) {}

    // Whether a new ping should go out now (none is outstanding).
    bool shouldPing() const { return !m_pingSentAt; }
    void pingSent(async::MonotonicTime at);
    void pongReceived();
    // The unanswered time to report, once per hang.
    std::optional<async::Duration> check(async::MonotonicTime now);

private:
    async::Duration m_timeout;
    std::optional<async::MonotonicTime> m_pingSentAt;
    bool m_reported = false;
};

class AppHangWatchdog {
public:
    // Made and destroyed on the main thread. `onHang` runs on the watchdog
    // thread with how long the main thread has not answered.
    AppHangWatchdog(async::Duration timeout, std::function<void(async::Duration)> onHang);
    ~AppHangWatchdog();

    AppHangWatchdog(const AppHangWatchdog &) = delete;
    AppHangWatchdog &operator=(const AppHangWatchdog &) = delete;

private:
    void run();

    async::Duration m_timeout;
    // Receives the pings on the main thread; pings still queued when it is
    // destroyed are dropped with it.
    std::unique_ptr<QObject> m_receiver;
    std::function<void(async::Duration)> m_onHang;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    AppHangTracker m_tracker;
    std::thread m_thread;
};

} // namespace quillo::reporting
