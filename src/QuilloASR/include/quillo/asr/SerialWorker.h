#pragma once
// One thread that runs jobs one at a time, in the order they were posted (the
// recogniser's own executor; no Qt here).
// Destroying the worker stops it: the running job sees its stop token
// requested, jobs still queued are abandoned (their `abandon` runs), and the
// destructor waits for the running job, unless it is called from that job
// itself, when the thread finishes on its own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quillo::asr {

class SerialWorker {
public:
    struct Job {
        std::function<void(std::stop_token)> run;
        std::function<void()> abandon; // when the worker stops before running it
    };

    SerialWorker() : m_state(std::make_shared<State>())
    {
        m_thread = std::jthread([state = m_state](std::stop_token stop) { loop(*state, stop); });
    }

    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    ~SerialWorker()
    {
        m_thread.request_stop();
        m_state->wake.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // the loop keeps its own share of the state
        else
            m_thread.join();
    }

    // False (and `abandon` is run) once the worker is stopping.
    bool post(Job job)
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_thread.get_stop_token().stop_requested()) {
                m_state->jobs.push_back(std::move(job));
                m_state->wake.notify_one();
                return true;
            }
        }
        if (job.abandon)
            job.abandon();
        return false;
    }

    bool isWorkerThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::deque<Job> jobs;
    };

    static void loop(State &state, std::stop_token stop)
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, stop, [&] { return !state.jobs.empty(); });
                if (stop.stop_requested())
                    break;
                job = std::move(state.jobs.front());
                state.jobs.pop_front();
            }
            job.run(stop);
        }
        std::deque<Job> left;
        {
            std::lock_guard lock(state.mutex);
            left.swap(state.jobs);
        }
        for (Job &job : left)
            if (job.abandon)
                job.abandon();
    }

    std::shared_ptr<State> m_state;
    std::jthread m_thread;
};

} // namespace quillo::asr
