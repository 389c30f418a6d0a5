#pragma once
// The process-wide log. Each message becomes one line "[HH:mm:ss.SSS] message"
// (local time of day), appended to the day file "quillo-yyyy-MM-dd.log" in the
// log folder and kept in memory (the newest 800 lines). The first message at
// or after local midnight switches to the new day's file; day files three or
// more days old are deleted at creation and at each switch. Files are 0600 in a
// 0700 folder. The logger never reports failures: when the folder or file
// cannot be opened it keeps lines in memory and tries again at the next switch.
// Lives on the main thread: create it and call every member there; code on
// other threads posts its messages to the main thread first.
#include <QObject>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Clock.h"

namespace quillo::core {

class Logger : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxLines = 800;
    static constexpr int kProcessRetentionDays = 3;

    // A logger on any folder. `today` picks the first file, the first pruning
    // and the first midnight; the stamps and later dates come from
    // `clock.wallNow()` (local time zone). `clock` must outlive the logger.
    Logger(std::filesystem::path logDirectory, async::WallTime today, int retentionDays, async::Clock &clock,
           QObject *parent = nullptr);
    ~Logger() override;

    // The process logger: the user's logs folder, three days, the system
    // clock, today = now.
    static std::unique_ptr<Logger> createProcessLogger(QObject *parent = nullptr);

    // Formats, keeps and writes one line. A message with line breaks stays one
    // entry in memory and spans several lines in the file.
    void log(std::string_view message);
    // Empties the in-memory lines; the file is left as it is.
    void clear();

    // The newest lines exactly as formatted, oldest first; at most kMaxLines.
    const std::deque<std::string> &lines() const { return m_lines; }
    // The current day file's path (even if it could not be created), nothing
    // before a file has been chosen.
    std::optional<std::string> logFilePath() const;

    const std::filesystem::path &logDirectory() const { return m_logDirectory; }
    int retentionDays() const { return m_retentionDays; }
    // The first message at or after this moment switches files.
    async::WallTime nextMidnight() const { return m_nextMidnight; }

    // Also writes every line to stderr (the shell turns this on).
    void setEchoToStandardError(bool echo) { m_echoToStandardError = echo; }

Q_SIGNALS:
    // After every change of lines().
    void linesChanged();

private:
    void openDayFile(async::WallTime date);
    void closeFile();
    void rotate(async::WallTime now);
    void prune(async::WallTime today);

    std::deque<std::string> m_lines;
    std::filesystem::path m_logDirectory;
    int m_retentionDays;
    async::Clock &m_clock;
    std::optional<std::filesystem::path> m_fileURL;
    int m_fd = -1;
    async::WallTime m_nextMidnight;
    bool m_echoToStandardError = false;
};

} // namespace quillo::core
