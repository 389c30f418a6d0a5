#pragma once
// Quillo's log as the tests read it: the day files of its log folder, read
// whole at each look (they are small), and waits for a line with a bound.
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace quillo::e2e {

class E2ELog {
public:
    explicit E2ELog(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // Every line written so far, oldest day first.
    QString text() const;

    // The first match of `pattern` in the log, waiting for it until `deadline`;
    // nothing when time ran out or `stillRunning` said no.
    std::optional<QRegularExpressionMatch> waitFor(const QRegularExpression &pattern, const QDeadlineTimer &deadline,
                                                  const std::function<bool()> &stillRunning) const;

private:
    std::filesystem::path m_folder;
};

} // namespace quillo::e2e
