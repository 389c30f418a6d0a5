#pragma once
// Writes text into the focused text element through the accessibility layer:
// as a replacement of the selection, and when that visibly changed nothing,
// by rewriting the whole value with the text spliced in at the selection and
// the caret behind it. Its own read-backs are its verification. Ranges count
// UTF-16 units. Runs on the accessibility backend's thread (Accessibility::post).
#include <string>
#include <utility>

#include "quillo/platform/AXInspector.h"

namespace quillo::platform {

class AXInserter {
public:
    explicit AXInserter(AXInspector &inspector) : m_inspector(inspector) {}

    // Into the display's focus, found afresh.
    bool tryInsert(const std::string &text);
    // Into `element`, the focus the caller captured already.
    bool tryInsert(const std::string &text, const AXElement &element);

    // `original` with `range` (clamped into it) replaced by `text`, and the
    // caret right after the text.
    static std::pair<std::string, AXTextRange> replace(const std::string &original, AXTextRange range,
                                                       const std::string &text);

private:
    bool replaceValue(const AXElement &element, const std::string &text);

    AXInspector &m_inspector;
};

} // namespace quillo::platform
