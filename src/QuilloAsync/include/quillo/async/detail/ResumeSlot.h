#pragma once
// One suspended coroutine waiting to be resumed by whoever completes first.
// arm() records the coroutine and the thread it waits on; fire() resumes it
// exactly once, always through that thread's event loop (never inline, so a
// completer is never re-entered by the code it wakes); disarm() is called when
// the waiting frame goes away, after which fire() does nothing.
#include <coroutine>
#include <memory>
#include <mutex>

class QObject;

namespace quillo::async::detail {

// A QObject that lives in the calling thread, created on first use; resumptions
// are posted to it. The thread must run a Qt event loop.
QObject *threadResumeContext();

// Posts `handle.resume()` to `context`'s thread.
void postResume(QObject *context, std::coroutine_handle<> handle);

class ResumeSlot : public std::enable_shared_from_this<ResumeSlot> {
public:
    static std::shared_ptr<ResumeSlot> make() { return std::make_shared<ResumeSlot>(); }

    void arm(std::coroutine_handle<> handle);
    // Returns false when the slot already fired.
    bool fire();
    void disarm();
    bool hasFired() const;

private:
    mutable std::mutex m_mutex;
    std::coroutine_handle<> m_handle;
    QObject *m_context = nullptr;
    bool m_fired = false;
    bool m_disarmed = false;
};

} // namespace quillo::async::detail
