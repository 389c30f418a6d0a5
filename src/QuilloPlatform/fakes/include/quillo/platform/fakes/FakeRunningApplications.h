/*
 * Answers application lookups from a map of process ids to identifiers, and keeps the front
 * application in two separate optionals. Activating a known process updates both, so later front
 * queries agree with it.
 */
#pragma once
// Running applications held in memory, for tests.
#include <map>
#include <vector>

#include "quillo/platform/RunningApplications.h"

namespace quillo::platform::fakes {

class FakeRunningApplications final : public RunningApplications {
public:
    std::map<std::int32_t, std::string> byPid;
    // Not derived from frontmostPid or checked against byPid; a test that sets one directly must
    // set the other too if they should match.
    std::optional<std::string> frontmostId;
    std::optional<std::int32_t> frontmostPid;
    // Every activation asked for, in order; a known process becomes the front one.
    std::vector<std::int32_t> activations;

    std::optional<std::string> applicationIdentifier(std::int32_t pid) override
    {
        auto found = byPid.find(pid);
        if (found == byPid.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<std::string> frontmostApplicationIdentifier() override { return frontmostId; }
    std::optional<std::int32_t> frontmostProcessId() override { return frontmostPid; }
    bool activateApplication(std::int32_t pid) override
    {
        // Logged before the lookup, so an unknown pid is recorded too, though it returns false and
        // leaves the front application unchanged.
        activations.push_back(pid);
        auto found = byPid.find(pid);
        if (found == byPid.end())
            return false;
        frontmostPid = pid;
        frontmostId = found->second;
        return true;
    }
};

} // namespace quillo::platform::fakes
