#pragma once
// The global push-to-talk listener: watches the keyboard and the extra mouse
// buttons of the whole session for one trigger and reports each press and
// release exactly once. It never consumes, delays or changes an event. The
// reports and every log line run later, each in its own task queued on the
// main thread in the order of the decisions, never inside the event handling.
// Each report carries the event's own time where the source has one (a
// millisecond counter of the source's clock, which may wrap at 2^32).
// Subclasses supply the event source: start() installs it, stop() removes it,
// and each event is passed to handleEvent(). Main thread only; the single
// owner is HotkeyRuntimeState.
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/core/Logger.h"
#include "quillo/platform/ModifierHoldHotkey.h"

namespace quillo::platform {

class ModifierHoldEventTap {
public:
    // Given the event's time, or none when the source has no time for it.
    using Callback = std::function<void(std::optional<std::uint64_t> eventTimeMs)>;

    // Installs nothing; the tap runs after start(). `logger` may go away
    // before the tap: lines queued after that are dropped.
    ModifierHoldEventTap(ModifierHoldHotkey hotkey, core::Logger &logger, Callback onDown, Callback onUp);
    virtual ~ModifierHoldEventTap();
    ModifierHoldEventTap(const ModifierHoldEventTap &) = delete;
    ModifierHoldEventTap &operator=(const ModifierHoldEventTap &) = delete;

    // (Re)installs the source; always begins from "not pressed". A source
    // that cannot be installed leaves the tap stopped and logs why.
    virtual void start() = 0;
    // Removes the source; idempotent. Subclass destructors call it.
    virtual void stop() = 0;

    bool isRunning() const { return m_isRunning; }
    // Reads the events the source has already received (the decisions queue
    // their reports as usual) and answers whether a report is queued and not
    // yet delivered. A caller whose decision depends on the key's state
    // queues that decision behind the reports when it is true.
    bool pollPendingReports();
    const ModifierHoldHotkey &hotkey() const { return m_hotkey; }

protected:
    // Decides and, on a change of the pressed state, records it at once and
    // queues the log line and the callback.
    void handleEvent(const TapEvent &event, std::optional<std::uint64_t> eventTimeMs = std::nullopt);
    // Reads what the source has received and not handled yet; sources that
    // hand every event in at once need nothing.
    virtual void readPendingEvents() {}
    void markStarted();
    // Logs "EventTap: failed to create. " followed by `reason` (later, on the
    // main thread) and leaves the tap stopped.
    void markFailed(const std::string &reason);
    void markStopped();

private:
    void queueLog(std::string line);

    ModifierHoldHotkey m_hotkey;
    QPointer<core::Logger> m_logger;
    Callback m_onDown;
    Callback m_onUp;
    bool m_isDown = false;
    bool m_isRunning = false;
    // Reports queued and not yet run; shared with the queued tasks, which
    // may outlive the tap.
    std::shared_ptr<int> m_undelivered = std::make_shared<int>(0);
};

} // namespace quillo::platform
