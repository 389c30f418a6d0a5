#pragma once
// Types text as synthesised key events, in chunks of at most 20 UTF-16 units
// with a 2 ms pause after each; a chunk never ends inside a surrogate pair.
// Held Shift and Command keys are released first. Main thread only.
#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/platform/KeySynthesizer.h"

namespace quillo::platform {

class KeyboardInserter {
public:
    static constexpr std::size_t kChunkUnits = 20;
    static constexpr async::Duration kChunkPause = std::chrono::milliseconds(2);

    KeyboardInserter(KeySynthesizer &keys, async::Clock &clock) : m_keys(keys), m_clock(clock) {}

    // True when every chunk was posted.
    QCoro::Task<bool> tryInsert(std::string text);

    static std::vector<std::u16string> chunks(std::u16string_view units, std::size_t maxUnits = kChunkUnits);

private:
    void releaseModifierKeys();

    KeySynthesizer &m_keys;
    async::Clock &m_clock;
};

} // namespace quillo::platform
