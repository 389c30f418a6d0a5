/*
 * Copies the pasteboard's items and can later write them back in place of whatever is there by
 * then.
 */
#include "quillo/platform/PasteboardSnapshot.h"

namespace quillo::platform {

PasteboardSnapshot PasteboardSnapshot::capture(Pasteboard &pasteboard)
{
    PasteboardSnapshot snapshot;
    for (PasteboardItem item : pasteboard.items()) {
        // Removes entries without data; an item that loses all its entries still keeps its place
        // in the list.
        std::erase_if(item, [](const auto &entry) { return entry.second.empty(); });
        snapshot.items.push_back(std::move(item));
    }
    return snapshot;
}

void PasteboardSnapshot::restore(Pasteboard &pasteboard) const
{
    pasteboard.clearContents();
    // With no items saved, restoring leaves the pasteboard cleared.
    if (!items.empty())
        pasteboard.writeItems(items);
}

} // namespace quillo::platform
