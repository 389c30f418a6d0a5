#pragma once
// Names of the daily log files and the pruning rule, as pure functions. A day
// file is "quillo-" + the local date as yyyy-MM-dd + ".log"; days follow the
// Gregorian calendar in the system's time zone. Used by the logger and by
// whatever needs to find today's file. Thread-safe.
#include <QDate>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/async/Clock.h"

namespace quillo::core {

struct LogRotationPlanner {
    static constexpr std::string_view kFilePrefix = "quillo-";
    static constexpr std::string_view kFileExtension = ".log";
    // The single log file of earlier versions; always pruned.
    static constexpr std::string_view kLegacyFileName = "quillo.log";

    // The local calendar date of a moment.
    static QDate localDate(async::WallTime time);
    // The start of the local day after the day of `time` (not simply 24 hours
    // on: days around daylight-saving changes are shorter or longer).
    static async::WallTime nextMidnight(async::WallTime time);

    // "quillo-2026-03-07.log" for any moment of that local day.
    static std::string logFileName(async::WallTime date);
    static std::string logFileName(QDate date);
    // The date of a day-file name, or nothing for any other name.
    static std::optional<QDate> parseDate(std::string_view fileName);

    // The names to delete, in the given order: the legacy file, and every day
    // file whose date lies `retentionDays` or more whole days before the day of
    // `today`. Undated names and future dates are kept.
    static std::vector<std::string> filesToPrune(const std::vector<std::string> &allFileNames, async::WallTime today,
                                                 int retentionDays);
};

} // namespace quillo::core
