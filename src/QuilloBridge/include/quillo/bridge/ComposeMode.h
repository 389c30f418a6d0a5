#pragma once
// A compose mode: how the chat model rewrites dictated text in compose mode,
// with a name and a colour for display. Two modes are built in (a clean-up
// rewrite and a translation into English); users add their own. A plain value,
// compared on all five fields.
#include <string>
#include <vector>

#include "quillo/bridge/Uuid.h"

namespace quillo {

struct ComposeMode {
    Uuid id;
    std::string name;
    std::string systemPrompt;
    // "#" and six hexadecimal digits, as in "#007AFF".
    std::string colorHex;
    bool isBuiltin = false;

    // The built-in modes, fixed values.
    static const ComposeMode &rewrite();
    static const ComposeMode &translate();
    // Both built-in modes, rewrite first.
    static const std::vector<ComposeMode> &builtins();

    friend bool operator==(const ComposeMode &, const ComposeMode &) = default;
};

} // namespace quillo
