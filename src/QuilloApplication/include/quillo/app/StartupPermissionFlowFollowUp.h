#pragma once
// What a guided permission request does after one request step: wait for a
// permission to be granted in the system settings, or read the permissions
// again and plan again. A plain value; any thread.
#include <optional>
#include <variant>

#include "quillo/app/StartupState.h"

namespace quillo::app {

struct StartupPermissionFlowFollowUp {
    struct Poll {
        StartupPermission kind = StartupPermission::accessibility;
        friend bool operator==(const Poll &, const Poll &) = default;
    };
    struct Evaluate {
        friend bool operator==(const Evaluate &, const Evaluate &) = default;
    };

    std::variant<Poll, Evaluate> value = Evaluate{};

    static StartupPermissionFlowFollowUp poll(StartupPermission kind) { return {Poll{kind}}; }
    static StartupPermissionFlowFollowUp evaluate() { return {Evaluate{}}; }
    // The permission to poll for; none for evaluate.
    std::optional<StartupPermission> pollKind() const
    {
        if (const auto *poll = std::get_if<Poll>(&value))
            return poll->kind;
        return std::nullopt;
    }

    friend bool operator==(const StartupPermissionFlowFollowUp &, const StartupPermissionFlowFollowUp &) = default;
};

} // namespace quillo::app
