#pragma once
// The clipboard selection of the X display through QClipboard. The change
// counter counts QClipboard's change reports for the clipboard (Qt learns of
// new owners through XFixes), own writes included. Needs a QGuiApplication;
// main thread only.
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
    std::vector<PasteboardItem> items() override;
    void clearContents() override;
    void setString(const std::string &text) override;
    void writeItems(const std::vector<PasteboardItem> &items) override;

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

} // namespace quillo::platform
