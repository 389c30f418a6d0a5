#pragma once
// Muting of the system's sound output while the microphone records. A muter
// remembers what it changes and puts it back on restore(); the session holds at
// most one armed muter and makes a fresh one for every arming.
//
// The session is used on the main thread only. A muter that talks to a slow
// program does its work elsewhere: muteAsync() and restoreLater() keep the
// main thread free, and a restore always runs after the mute it undoes.
#include <qcoro/qcorotask.h>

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
    // mute() without blocking the caller's thread; by default mute() itself.
    virtual QCoro::Task<Result<void, std::string>> muteAsync() { co_return mute(); }
    // restore() without blocking the caller's thread, after any mute still
    // under way; by default restore() itself. The muter may be destroyed at once.
    virtual void restoreLater() { restore(); }
};

class SystemAudioMuteSession {
public:
    using MuterFactory = std::function<std::unique_ptr<SystemAudioMuting>()>;

    explicit SystemAudioMuteSession(MuterFactory makeMuter);
    ~SystemAudioMuteSession();
    SystemAudioMuteSession(const SystemAudioMuteSession &) = delete;
    SystemAudioMuteSession &operator=(const SystemAudioMuteSession &) = delete;

    // true: mute unless already armed (the first record stays in force).
    // false: restore and forget the armed muter, if any.
    // A failed mute leaves the session unarmed and passes the description on.
    // While a mute is under way the session counts as armed; disarming then
    // restores once that mute is done.
    QCoro::Task<Result<void, std::string>> arm(bool shouldMute);
    // arm(false), which never waits.
    void disarm();

    bool isArmed() const { return m_muter != nullptr; }

private:
    MuterFactory m_makeMuter;
    std::shared_ptr<SystemAudioMuting> m_muter;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace quillo::audio
