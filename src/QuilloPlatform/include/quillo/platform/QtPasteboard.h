#pragma once
// The clipboard selection of the X display through QClipboard. The change
// counter counts QClipboard's change reports for the clipboard (Qt learns of
// new owners through XFixes), own writes included. A snapshot keeps text,
// URI lists and images only, at most kMaxSnapshotBytes. Another program's
// clipboard is read over a connection of this object's own, and the whole
// read ends within kReadBoundMs however slowly the owner answers; a type not
// read by then, sent in pieces (INCR) or too big is reported as skipped.
// Needs a QGuiApplication; main thread only.
#include <QString>

#include <memory>

#include "quillo/platform/Pasteboard.h"

namespace quillo::platform {

class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard &) = delete;
    QtPasteboard &operator=(const QtPasteboard &) = delete;

    std::int64_t changeCount() override;
    static constexpr std::int64_t kMaxSnapshotBytes = 32 * 1024 * 1024;
    static constexpr qint64 kReadBoundMs = 250;

    std::vector<PasteboardItem> items() override;
    std::vector<std::string> skippedTypes() const override;
    // text/*, image/* and the X11 text targets.
    static bool isKeptType(const QString &type);
    void clearContents() override;
    void setString(const std::string &text) override;
    void writeItems(const std::vector<PasteboardItem> &items) override;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace quillo::platform
