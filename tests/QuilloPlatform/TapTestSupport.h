#pragma once
// What the listener tests share: a logger in a temporary folder on the manual
// clock, the listener's log lines without their time stamps, and a recorder of
// the reports in the order they arrived.
#include <QCoreApplication>

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/ManualClock.h"
#include "quillo/core/Logger.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::platform::taptest {

struct TapLog {
    quillo::testing::TempFolder temp;
    async::ManualClock clock;
    std::unique_ptr<core::Logger> logger =
        std::make_unique<core::Logger>(temp / "Logs", clock.wallNow(), 3, clock);

    // "[HH:mm:ss.SSS] " stripped.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const auto &line : logger->lines())
            result.push_back(line.substr(line.find("] ") + 2));
        return result;
    }
};

// "D" and "U" in report order, with each report's event time.
struct Reports {
    std::vector<std::string> seen;
    std::vector<std::optional<std::uint64_t>> times;
    auto onDown()
    {
        return [this](std::optional<std::uint64_t> time) {
            seen.emplace_back("D");
            times.push_back(time);
        };
    }
    auto onUp()
    {
        return [this](std::optional<std::uint64_t> time) {
            seen.emplace_back("U");
            times.push_back(time);
        };
    }
};

} // namespace quillo::platform::taptest
