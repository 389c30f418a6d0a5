/*
 * Joins the .log files of one folder into a single string and polls that string until a pattern
 * matches, the deadline passes or the caller's check says to stop.
 */
#include "E2ELog.h"

#include <QThread>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillo::e2e {

QString E2ELog::text() const
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields no entries instead of throwing.
    for (const auto &entry : std::filesystem::directory_iterator(m_folder, ec))
        if (entry.path().extension() == ".log")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        all += contents.str();
    }
    return QString::fromStdString(all);
}

std::optional<QRegularExpressionMatch> E2ELog::waitFor(const QRegularExpression &pattern, const QDeadlineTimer &deadline,
                                                       const std::function<bool()> &stillRunning) const
{
    for (;;) {
        // Looks before checking the deadline, so an expired one still gets one full read.
        const QRegularExpressionMatch match = pattern.match(text());
        if (match.hasMatch())
            return match;
        if (deadline.hasExpired() || !stillRunning())
            return std::nullopt;
        QThread::msleep(50);
    }
}

} // namespace quillo::e2e
