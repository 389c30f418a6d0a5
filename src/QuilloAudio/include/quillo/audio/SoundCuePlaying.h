#pragma once
// The three short sounds of a dictation as the dictation model plays them:
// ready (capture takes speech), done (the result was delivered) and cancelled.
// The application's player implements it; tests substitute their own. Main
// thread only; nothing is reported to the caller.
#include <chrono>

namespace quillo::audio {

class SoundCuePlaying {
public:
    virtual ~SoundCuePlaying() = default;
    // The ready cue's length; zero when it is not loaded.
    virtual std::chrono::milliseconds readyCueDuration() const = 0;
    virtual void playReadyCue() = 0;
    virtual void playCompletionCue() = 0;
    virtual void playCancelCue() = 0;
};

} // namespace quillo::audio
