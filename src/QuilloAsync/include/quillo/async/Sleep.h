#pragma once
// A sleep that wakes early when its token is cancelled and says which happened;
// the caller decides whether a cancellation ends its task or only the wait.
// Await it on a thread that runs a Qt event loop.
#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"

namespace quillo::async {

enum class SleepOutcome { Elapsed, Cancelled };

// `clock` must outlive the sleep. A non-positive duration elapses on the next
// turn of the event loop; an already cancelled token returns Cancelled at once.
QCoro::Task<SleepOutcome> sleepFor(Duration duration, CancellationToken token, Clock &clock);

// As sleepFor(), measured in boot time: time the system spends suspended
// counts, so a day's wait ends a day of the calendar later even when the
// computer slept through part of it (sleepFor() waits on monotonic time,
// which stands still while suspended).
QCoro::Task<SleepOutcome> sleepForBootTime(Duration duration, CancellationToken token, Clock &clock);

} // namespace quillo::async
