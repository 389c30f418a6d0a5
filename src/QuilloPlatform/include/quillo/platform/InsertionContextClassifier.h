#pragma once
// Picks the insertion context of a target from its application identifier
// and the role of its focused element: listed terminals, editors and chat
// programs keep their context even where a web area has the focus; a field
// with the terminal role ("AXTerminal") elsewhere is a terminal; a web area
// elsewhere, or a listed browser, is web. Pure and thread-safe.
#include <optional>
#include <string>

#include "quillo/platform/InsertionAppProfile.h"

namespace quillo::platform {

struct InsertionContextClassifier {
    static InsertionAppProfile classify(const std::optional<std::string> &applicationId,
                                        const std::optional<std::string> &role);
};

} // namespace quillo::platform
