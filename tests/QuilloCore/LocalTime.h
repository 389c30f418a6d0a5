#pragma once
// Tests of day boundaries run in a fixed zone with daylight-saving changes, so
// that a day is not always 24 hours long. Set before main(), before Qt reads it.
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdlib>
#include <ctime>

#include "quillo/async/Clock.h"

namespace quillo::testing {

inline const bool kBerlinTimeZone = [] {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    return true;
}();

inline async::WallTime localTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::LocalTime);
    return async::WallTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

} // namespace quillo::testing
