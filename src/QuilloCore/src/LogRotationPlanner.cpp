/*
 * Maps times to daily log file names and back, and picks the files that are due for removal. Days
 * are counted in local time throughout, so the name, the next switch and the age of a file agree
 * on where a day begins. It works on names and times alone and touches no files.
 */
#include "quillo/core/LogRotationPlanner.h"

#include <QDateTime>
#include <QString>

namespace quillo::core {
namespace {

constexpr auto kDatePattern = QLatin1StringView("yyyy-MM-dd");

qint64 toEpochMilliseconds(async::WallTime time)
{
    // Floor rounds towards the past also before 1970, where a plain cast would round towards zero.
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

} // namespace

QDate LogRotationPlanner::localDate(async::WallTime time)
{
    return QDateTime::fromMSecsSinceEpoch(toEpochMilliseconds(time), Qt::LocalTime).date();
}

async::WallTime LogRotationPlanner::nextMidnight(async::WallTime time)
{
    // Steps by calendar day, not by 24 hours, because a day with a clock change can last 23 or 25.
    const auto start = localDate(time).addDays(1).startOfDay(Qt::LocalTime);
    return async::WallTime(std::chrono::milliseconds(start.toMSecsSinceEpoch()));
}

std::string LogRotationPlanner::logFileName(QDate date)
{
    std::string name(kFilePrefix);
    name += date.toString(kDatePattern).toStdString();
    name += kFileExtension;
    return name;
}

std::string LogRotationPlanner::logFileName(async::WallTime date)
{
    return logFileName(localDate(date));
}

std::optional<QDate> LogRotationPlanner::parseDate(std::string_view fileName)
{
    // The length test stops prefix and extension from overlapping in a short name, which would
    // make the length of the middle part wrap around.
    if (fileName.size() < kFilePrefix.size() + kFileExtension.size() || !fileName.starts_with(kFilePrefix)
        || !fileName.ends_with(kFileExtension))
        return std::nullopt;
    const auto middle = fileName.substr(kFilePrefix.size(), fileName.size() - kFilePrefix.size() - kFileExtension.size());
    const auto date = QDate::fromString(QString::fromUtf8(middle.data(), static_cast<qsizetype>(middle.size())), kDatePattern);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::vector<std::string> LogRotationPlanner::filesToPrune(const std::vector<std::string> &allFileNames, async::WallTime today,
                                                          int retentionDays)
{
    const QDate day = localDate(today);
    std::vector<std::string> picked;
    for (const auto &name : allFileNames) {
        if (name == kLegacyFileName) {
            picked.push_back(name);
            continue;
        }
        const auto date = parseDate(name);
        if (!date)
            continue;
        // With 7 days kept and today the 10th, a file of the 3rd is picked and one of the 4th
        // stays. A date in the future gives a negative age and stays too, if the retention is not
        // negative.
        if (date->daysTo(day) >= retentionDays)
            picked.push_back(name);
    }
    return picked;
}

} // namespace quillo::core
