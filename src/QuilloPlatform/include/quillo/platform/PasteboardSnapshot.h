#pragma once
// Every item of the clipboard with the data of every type that yields data,
// held in memory to be written back later.
#include <vector>

#include "quillo/platform/Pasteboard.h"

namespace quillo::platform {

struct PasteboardSnapshot {
    std::vector<PasteboardItem> items;

    static PasteboardSnapshot capture(Pasteboard &pasteboard);
    // Clears the clipboard, then writes the items (none: it stays cleared).
    void restore(Pasteboard &pasteboard) const;

    friend bool operator==(const PasteboardSnapshot &, const PasteboardSnapshot &) = default;
};

} // namespace quillo::platform
