/*
 * Inserts text at an accessibility element's selection and checks that it arrived. It first sets
 * the selected text; if that is refused or visibly changes nothing, it rewrites the whole value
 * with the text spliced in. Because a setter can report success without effect, value and
 * selection are read before and after and compared.
 */
#include "quillo/platform/AXInserter.h"

#include <QString>

#include <algorithm>

namespace quillo::platform {

std::pair<std::string, AXTextRange> AXInserter::replace(const std::string &original, AXTextRange range,
                                                        const std::string &text)
{
    // Offsets count UTF-16 units, not UTF-8 bytes. Replacing {1, 3} of "héllo" with "a" gives
    // "hao" and the caret {2, 0}.
    const QString value = QString::fromStdString(original);
    const QString inserted = QString::fromStdString(text);
    const auto length = static_cast<std::int64_t>(value.size());
    const std::int64_t start = std::clamp<std::int64_t>(range.location, 0, length);
    // Clamped against what is left after start: {4, 10} in five units removes one.
    const std::int64_t count = std::clamp<std::int64_t>(range.length, 0, length - start);
    QString result = value.left(start) + inserted + value.mid(start + count);
    return {result.toStdString(), AXTextRange{start + static_cast<std::int64_t>(inserted.size()), 0}};
}

bool AXInserter::tryInsert(const std::string &text)
{
    auto focused = m_inspector.copyFocusedElement();
    if (!focused)
        return false;
    return tryInsert(text, m_inspector.deepFocusedElement(*focused));
}

bool AXInserter::tryInsert(const std::string &text, const AXElement &element)
{
    const auto valueBefore = m_inspector.copyValueString(element);
    const auto selectedBefore = m_inspector.copySelectedText(element);
    if (!m_inspector.setSelectedText(element, text))
        return replaceValue(element, text);

    const auto selectedAfter = m_inspector.copySelectedText(element);
    // Some elements leave the inserted text selected.
    if (selectedAfter == text)
        return true;
    const auto valueAfter = m_inspector.copyValueString(element);
    if (valueBefore && valueAfter && *valueAfter != *valueBefore)
        return true;
    if (selectedBefore && selectedAfter && *selectedAfter != *selectedBefore)
        return true;
    if (valueBefore && valueAfter == valueBefore)
        return replaceValue(element, text);
    if (selectedBefore && selectedAfter == selectedBefore)
        return replaceValue(element, text);
    // Nothing readable contradicts the setter, so its success stands.
    return true;
}

bool AXInserter::replaceValue(const AXElement &element, const std::string &text)
{
    const auto value = m_inspector.copyValueString(element);
    if (!value)
        return false;
    const auto range = m_inspector.copySelectedTextRange(element);
    if (!range)
        return false;
    auto [newValue, caret] = replace(*value, *range, text);
    // What was typed meanwhile would be lost: write only over what was read.
    if (m_inspector.copyValueString(element) != value)
        return false;
    if (!m_inspector.setValue(element, newValue))
        return false;
    const auto reread = m_inspector.copyValueString(element);
    // Only an unchanged value counts as failure; one that can no longer be read does not.
    if (reread && *reread == *value)
        return false;
    (void)m_inspector.setSelectedTextRange(element, caret); // the caret is a courtesy
    return true;
}

} // namespace quillo::platform
