#pragma once
// Types text as synthesised key events, in chunks of at most 20 UTF-16 units
// with a 2 ms pause after each; a chunk never ends inside a surrogate pair.
// Held Shift and Command keys are released first. A line break (CR LF as
// one) is Return, or a space where Return must not be typed (terminals,
// where it would run the command line). The key codes typing borrowed are
// given back a while after the typing, once its keys have arrived. Main
// thread only; the synthesizer and the clock outlive the inserter.
#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/platform/KeySynthesizer.h"

namespace quillo::platform {

enum class LineBreaks { typedAsReturn, foldedToSpaces };

class KeyboardInserter {
public:
    static constexpr std::size_t kChunkUnits = 20;
    static constexpr async::Duration kChunkPause = std::chrono::milliseconds(2);
    static constexpr async::Duration kSpareCodesHold = std::chrono::seconds(1);

    KeyboardInserter(KeySynthesizer &keys, async::Clock &clock) : m_keys(keys), m_clock(clock) {}
    ~KeyboardInserter();
    KeyboardInserter(const KeyboardInserter &) = delete;
    KeyboardInserter &operator=(const KeyboardInserter &) = delete;

    // True when every chunk was posted.
    QCoro::Task<bool> tryInsert(std::string text, LineBreaks lineBreaks = LineBreaks::typedAsReturn);

    static std::vector<std::u16string> chunks(std::u16string_view units, std::size_t maxUnits = kChunkUnits);
    // CR LF as one line break, then every line break (CR, LF) as `mode` wants:
    // LF or a space.
    static std::string normalizeLineBreaks(std::string_view text, LineBreaks mode);

private:
    void releaseModifierKeys();

    KeySynthesizer &m_keys;
    async::Clock &m_clock;
    async::TimerId m_clearTimer = async::kNoTimer;
};

} // namespace quillo::platform
