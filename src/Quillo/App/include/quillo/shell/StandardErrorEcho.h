#pragma once
// Whether the log's lines are also copied to standard error: only when
// standard error is a terminal (a developer running Quillo by hand) or when
// QUILLO_LOG_STDERR asks for it. Otherwise the lines go to the private day
// file alone, which keeps its owner-only access and its three-day deletion.
#include <optional>
#include <string>

namespace quillo::shell {

struct StandardErrorEcho {
    static constexpr const char *kVariable = "QUILLO_LOG_STDERR";

    // "1", "true", "yes" and "on" (any case) turn the copy on and "0", "false",
    // "no" and "off" turn it off whatever standard error is; any other value,
    // or none, leaves the terminal to decide.
    static bool decide(bool standardErrorIsTerminal, const std::optional<std::string> &variable);
    // decide() for this process.
    static bool forProcess();
};

} // namespace quillo::shell
