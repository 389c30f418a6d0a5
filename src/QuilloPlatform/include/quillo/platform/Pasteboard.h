#pragma once
// The system clipboard as the paste insertion uses it: a change counter that
// moves whenever anybody (Quillo included) changes the clipboard's content,
// its items with the data of every type, clearing and writing. On X11 the
// clipboard holds one item. Implementations: QtPasteboard (QClipboard) and
// FakePasteboard (tests). Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillo::platform {

// One clipboard item: its raw data under each type (MIME type on X11).
using PasteboardItem = std::map<std::string, std::string>;

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() = 0;
    virtual std::vector<PasteboardItem> items() = 0;
    // The types the last items() left out: too big, or read past its time.
    virtual std::vector<std::string> skippedTypes() const { return {}; }
    virtual void clearContents() = 0;
    // Sets `text` (UTF-8) as the plain-text type.
    virtual void setString(const std::string &text) = 0;
    // Writes all items at once.
    virtual void writeItems(const std::vector<PasteboardItem> &items) = 0;
};

} // namespace quillo::platform
