#pragma once
// Muting of the system's sound output while the microphone records. A muter
// remembers what it changes and puts it back on restore(); the session holds at
// most one armed muter and makes a fresh one for every arming.
//
// Both are used on the main thread only.
#include <functional>
#include <memory>
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::audio {

class SystemAudioMuting {
public:
    virtual ~SystemAudioMuting() = default;
    // Mutes the output, remembering its state. Fails with a description text;
    // a failed mute leaves the output as it was.
    virtual Result<void, std::string> mute() = 0;
    // Puts back what mute() changed; never fails (failed writes are skipped).
    virtual void restore() = 0;
};

class SystemAudioMuteSession {
public:
    using MuterFactory = std::function<std::unique_ptr<SystemAudioMuting>()>;

    explicit SystemAudioMuteSession(MuterFactory makeMuter);
    SystemAudioMuteSession(const SystemAudioMuteSession &) = delete;
    SystemAudioMuteSession &operator=(const SystemAudioMuteSession &) = delete;

    // true: mute unless already armed (the first record stays in force).
    // false: restore and forget the armed muter, if any.
    // A failed mute leaves the session unarmed and passes the description on.
    Result<void, std::string> arm(bool shouldMute);

    bool isArmed() const { return m_muter != nullptr; }

private:
    MuterFactory m_makeMuter;
    std::unique_ptr<SystemAudioMuting> m_muter;
};

} // namespace quillo::audio
