#include "quillo/platform/KeyboardInserter.h"

#include <QString>

#include "quillo/async/Sleep.h"

namespace quillo::platform {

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

void KeyboardInserter::releaseModifierKeys()
{
    if (!m_keys.hasEventSource())
        return;
    for (int key : {KeySynthesizer::kShiftKey, KeySynthesizer::kCommandKey, KeySynthesizer::kRightCommandKey}) {
        if (m_keys.isKeyDown(key))
            (void)m_keys.postKeyUp(key); // typing goes on either way
    }
}

QCoro::Task<bool> KeyboardInserter::tryInsert(std::string text)
{
    releaseModifierKeys();
    if (!m_keys.hasEventSource())
        co_return false;
    const QString units = QString::fromStdString(text);
    const std::u16string_view view(reinterpret_cast<const char16_t *>(units.utf16()),
                                   static_cast<std::size_t>(units.size()));
    for (const std::u16string &chunk : chunks(view)) {
        if (!m_keys.typeText(chunk))
            co_return false;
        (void)co_await async::sleepFor(kChunkPause, {}, m_clock); // a cancelled pause goes on typing
    }
    co_return true;
}

} // namespace quillo::platform
