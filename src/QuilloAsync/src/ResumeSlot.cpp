#include "quillo/async/detail/ResumeSlot.h"

#include <QObject>
#include <QThread>

namespace quillo::async::detail {

QObject *threadResumeContext()
{
    thread_local QObject *context = new QObject();
    // Deliberately never deleted: a resume posted from another thread must find
    // its target alive even while this thread winds down.
    return context;
}

void postResume(QObject *context, std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void ResumeSlot::arm(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_mutex);
    m_handle = handle;
    m_context = threadResumeContext();
}

bool ResumeSlot::fire()
{
    QObject *context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_fired)
            return false;
        m_fired = true;
        if (!m_handle || m_disarmed)
            return true;
        context = m_context;
    }
    // The frame may be destroyed between this post and its delivery; check
    // again on the waiting thread.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(context, [self] {
        std::coroutine_handle<> handle;
        {
            std::lock_guard lock(self->m_mutex);
            if (self->m_disarmed)
                return;
            handle = self->m_handle;
            self->m_handle = nullptr;
        }
        if (handle)
            handle.resume();
    }, Qt::QueuedConnection);
    return true;
}

void ResumeSlot::disarm()
{
    std::lock_guard lock(m_mutex);
    m_disarmed = true;
    m_handle = nullptr;
}

bool ResumeSlot::hasFired() const
{
    std::lock_guard lock(m_mutex);
    return m_fired;
}

} // namespace quillo::async::detail
