#include "quillo/shell/StandardErrorEcho.h"

#include <unistd.h>

#include <cstdlib>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::shell {

bool StandardErrorEcho::decide(bool standardErrorIsTerminal, const std::optional<std::string> &variable)
{
    if (variable) {
        const auto value = ascii::lowered(unicode::trimmed(*variable));
        if (value == "1" || value == "true" || value == "yes" || value == "on")
            return true;
        if (value == "0" || value == "false" || value == "no" || value == "off")
            return false;
    }
    return standardErrorIsTerminal;
}

bool StandardErrorEcho::forProcess()
{
    const char *raw = std::getenv(kVariable);
    return decide(::isatty(STDERR_FILENO) == 1, raw ? std::optional<std::string>(raw) : std::nullopt);
}

} // namespace quillo::shell
