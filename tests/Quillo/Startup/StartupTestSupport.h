#pragma once
// Shared pieces of the start-up tests: stand-ins for the observable stores and
// a logger on a temporary folder whose messages can be read back bare.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "quillo/async/ManualClock.h"
#include "quillo/core/Logger.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::startup::testing {

// Emits the change signals the settings and provider stores emit.
class FakeStores : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void onboardingCompletedChanged();
    void transcribeProviderIdChanged();
    void providersChanged();
};

class TestLog {
public:
    explicit TestLog(async::Clock &clock)
        : m_logger(m_folder.path(), clock.wallNow(), 3, clock)
    {
    }
    core::Logger *logger() { return &m_logger; }
    // The messages without their time stamps, oldest first.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &line : m_logger.lines())
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }
    // Messages that start with `prefix`.
    std::vector<std::string> messagesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (auto &message : messages())
            if (message.rfind(prefix, 0) == 0)
                out.push_back(message);
        return out;
    }

private:
    quillo::testing::TempFolder m_folder;
    core::Logger m_logger;
};

} // namespace quillo::startup::testing
