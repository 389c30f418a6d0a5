#include "quillo/platform/KeyboardInserter.h"

#include <QString>

#include "quillo/async/Sleep.h"

namespace quillo::platform {

KeyboardInserter::~KeyboardInserter()
{
    if (m_clearTimer != async::kNoTimer)
        m_clock.cancel(m_clearTimer);
}

std::vector<std::u16string> KeyboardInserter::chunks(std::u16string_view units, std::size_t maxUnits)
{
    std::vector<std::u16string> result;
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t end = std::min(units.size(), start + maxUnits);
        // Half a surrogate pair is no character: keep the pair together.
        if (end < units.size() && end - start > 1 && units[end - 1] >= 0xd800 && units[end - 1] < 0xdc00)
            --end;
        result.emplace_back(units.substr(start, end - start));
        start = end;
    }
    return result;
}

std::string KeyboardInserter::normalizeLineBreaks(std::string_view text, LineBreaks mode)
{
    const char lineBreak = mode == LineBreaks::foldedToSpaces ? ' ' : '\n';
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // the LF that follows stands for the pair
        result += text[i] == '\r' || text[i] == '\n' ? lineBreak : text[i];
    }
    return result;
}

void KeyboardInserter::releaseModifierKeys()
{
    if (!m_keys.hasEventSource())
        return;
    for (int key : {KeySynthesizer::kShiftKey, KeySynthesizer::kCommandKey, KeySynthesizer::kRightCommandKey}) {
        if (m_keys.isKeyDown(key))
            (void)m_keys.postKeyUp(key); // typing goes on either way
    }
}

QCoro::Task<bool> KeyboardInserter::tryInsert(std::string text, LineBreaks lineBreaks)
{
    if (m_clearTimer != async::kNoTimer) {
        m_clock.cancel(m_clearTimer); // this typing may reuse what the last one mapped
        m_clearTimer = async::kNoTimer;
    }
    releaseModifierKeys();
    if (!m_keys.hasEventSource())
        co_return false;
    const QString units = QString::fromStdString(normalizeLineBreaks(text, lineBreaks));
    const std::u16string_view view(reinterpret_cast<const char16_t *>(units.utf16()),
                                   static_cast<std::size_t>(units.size()));
    bool posted = true;
    for (const std::u16string &chunk : chunks(view)) {
        if (!m_keys.typeText(chunk)) {
            posted = false;
            break;
        }
        (void)co_await async::sleepFor(kChunkPause, {}, m_clock); // a cancelled pause goes on typing
    }
    // The receiving program reads the key map when it handles the keys, which
    // may be later than they were sent: borrowed codes stay mapped a while.
    m_clearTimer = m_clock.schedule(kSpareCodesHold, [this] {
        m_clearTimer = async::kNoTimer;
        m_keys.clearSpareCodes();
    });
    co_return posted;
}

} // namespace quillo::platform
