/*
 * Reduces a stream of input events to changes of one hotkey's held state and reports each change
 * through the application's event loop. handleEvent() decides and queues; the log line and the
 * callback run later, in the order they were queued. The started, failed and stopped marks reset
 * the held state, so a new run begins with the key up.
 */
#include "quillo/platform/ModifierHoldEventTap.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace quillo::platform {
namespace {

// Tasks outlive the tap that queued them (a restart does not recall a report
// already decided), so they run in the application's context.
void postToMain(std::function<void()> task)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

} // namespace

ModifierHoldEventTap::ModifierHoldEventTap(ModifierHoldHotkey hotkey, core::Logger &logger, Callback onDown,
                                           Callback onUp)
    : m_hotkey(std::move(hotkey)), m_logger(&logger), m_onDown(std::move(onDown)), m_onUp(std::move(onUp))
{
}

ModifierHoldEventTap::~ModifierHoldEventTap() = default;

void ModifierHoldEventTap::handleEvent(const TapEvent &event, std::optional<std::uint64_t> eventTimeMs)
{
    const auto pressed = decideHotkeyEvent(m_hotkey.trigger, event);
    // Drops events that say nothing about the hotkey and those that repeat the known state, so
    // auto-repeated key downs yield a single DOWN.
    if (!pressed || *pressed == m_isDown)
        return;
    m_isDown = *pressed;
    std::string line = "EventTap: " + m_hotkey.name + (m_isDown ? " DOWN" : " UP");
    // Counted before queuing, so pollPendingReports() sees the report from the moment it is
    // decided. The task captures copies instead of this, because it may run after the tap is gone.
    ++*m_undelivered;
    postToMain([logger = m_logger, line = std::move(line), callback = m_isDown ? m_onDown : m_onUp, eventTimeMs,
                undelivered = m_undelivered] {
        // Lowered before the callback runs, so a poll made from inside the callback no longer
        // counts this report.
        --*undelivered;
        if (logger)
            logger->log(line);
        if (callback)
            callback(eventTimeMs);
    });
}

bool ModifierHoldEventTap::pollPendingReports()
{
    // Reading may itself queue reports, so the count is taken afterwards.
    if (m_isRunning)
        readPendingEvents();
    return *m_undelivered > 0;
}

void ModifierHoldEventTap::markStarted()
{
    m_isDown = false;
    m_isRunning = true;
    queueLog("EventTap: started (listening for " + m_hotkey.name + ")");
}

void ModifierHoldEventTap::markFailed(const std::string &reason)
{
    // Clears the running state first, so later polls do not try to read events from a tap that was
    // not created.
    markStopped();
    queueLog("EventTap: failed to create. " + reason);
}

void ModifierHoldEventTap::markStopped()
{
    m_isDown = false;
    m_isRunning = false;
}

void ModifierHoldEventTap::queueLog(std::string line)
{
    postToMain([logger = m_logger, line = std::move(line)] {
        if (logger)
            logger->log(line);
    });
}

} // namespace quillo::platform
