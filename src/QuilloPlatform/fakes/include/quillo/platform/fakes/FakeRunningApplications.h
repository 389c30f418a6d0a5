#pragma once
// Running applications held in memory, for tests.
#include <map>

#include "quillo/platform/RunningApplications.h"

namespace quillo::platform::fakes {

class FakeRunningApplications final : public RunningApplications {
public:
    std::map<std::int32_t, std::string> byPid;
    std::optional<std::string> frontmostId;
    std::optional<std::int32_t> frontmostPid;

    std::optional<std::string> applicationIdentifier(std::int32_t pid) override
    {
        auto found = byPid.find(pid);
        if (found == byPid.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<std::string> frontmostApplicationIdentifier() override { return frontmostId; }
    std::optional<std::int32_t> frontmostProcessId() override { return frontmostPid; }
};

} // namespace quillo::platform::fakes
