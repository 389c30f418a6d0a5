#include "quillo/core/Logger.h"

#include <QDateTime>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/core/LogRotationPlanner.h"

namespace quillo::core {
namespace {

std::string timeOfDay(async::WallTime time)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
}

} // namespace

Logger::Logger(std::filesystem::path logDirectory, async::WallTime today, int retentionDays, async::Clock &clock,
               QObject *parent)
    : QObject(parent)
    , m_logDirectory(std::move(logDirectory))
    , m_retentionDays(retentionDays)
    , m_clock(clock)
    , m_nextMidnight(LogRotationPlanner::nextMidnight(today))
{
    async::assertMainThread();
    openDayFile(today);
    prune(today);
}

Logger::~Logger()
{
    closeFile();
}

std::unique_ptr<Logger> Logger::createProcessLogger(QObject *parent)
{
    auto &clock = async::SystemClock::shared();
    return std::make_unique<Logger>(paths::resolveFolders().logs, clock.wallNow(), kProcessRetentionDays, clock, parent);
}

void Logger::log(std::string_view message)
{
    async::assertMainThread();
    const auto now = m_clock.wallNow();
    if (now >= m_nextMidnight)
        rotate(now);

    std::string line;
    line.reserve(message.size() + 16);
    line.append("[").append(timeOfDay(now)).append("] ").append(message);

    if (m_fd >= 0 || m_echoToStandardError) {
        const std::string physical = line + '\n';
        // A failed write is not reported: the line stays in memory, and the
        // log has nowhere else to say so.
        if (m_fd >= 0)
            (void)files::writeAll(m_fd, physical);
        if (m_echoToStandardError) {
            std::fwrite(physical.data(), 1, physical.size(), stderr);
            std::fflush(stderr);
        }
    }

    m_lines.push_back(std::move(line));
    while (m_lines.size() > kMaxLines)
        m_lines.pop_front();
    Q_EMIT linesChanged();
}

void Logger::clear()
{
    async::assertMainThread();
    if (m_lines.empty())
        return;
    m_lines.clear();
    Q_EMIT linesChanged();
}

std::optional<std::string> Logger::logFilePath() const
{
    if (!m_fileURL)
        return std::nullopt;
    return m_fileURL->string();
}

void Logger::openDayFile(async::WallTime date)
{
    m_fileURL = m_logDirectory / LogRotationPlanner::logFileName(date);
    // Made again at every switch, so a folder removed while running comes back.
    if (!files::ensurePrivateFolder(m_logDirectory))
        return;
    // O_APPEND continues an existing file of the same day after its last byte.
    const int fd = ::open(m_fileURL->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // A file left by an older version may be readable by others; the log holds
    // what the user dictated.
    (void)::fchmod(fd, 0600);
    m_fd = fd;
}

void Logger::closeFile()
{
    if (m_fd >= 0) {
        (void)::close(m_fd); // nothing is buffered, so a failed close loses nothing
        m_fd = -1;
    }
}

void Logger::rotate(async::WallTime now)
{
    m_nextMidnight = LogRotationPlanner::nextMidnight(now);
    closeFile();
    openDayFile(now);
    prune(now);
}

void Logger::prune(async::WallTime today)
{
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(m_logDirectory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error)
        return;
    for (const auto &name : LogRotationPlanner::filesToPrune(names, today, m_retentionDays)) {
        std::error_code ignored; // the next name is still tried
        std::filesystem::remove(m_logDirectory / name, ignored);
    }
}

} // namespace quillo::core
