/*
 * Keeps system audio muted while armed and hands the muter its restore request on disarm or
 * destruction. The held muter marks the session as armed, so arming again succeeds without a
 * second mute.
 */
#include "quillo/audio/SystemAudioMuteSession.h"

namespace quillo::audio {

SystemAudioMuteSession::SystemAudioMuteSession(MuterFactory makeMuter) : m_makeMuter(std::move(makeMuter)) {}

SystemAudioMuteSession::~SystemAudioMuteSession() { disarm(); }

void SystemAudioMuteSession::disarm()
{
    if (auto muter = std::move(m_muter)) {
        m_muter.reset();
        muter->restoreLater();
    }
}

QCoro::Task<Result<void, std::string>> SystemAudioMuteSession::arm(bool shouldMute)
{
    if (!shouldMute) {
        disarm();
        co_return Result<void, std::string>{};
    }
    if (m_muter)
        co_return Result<void, std::string>{};
    std::shared_ptr<SystemAudioMuting> muter = m_makeMuter ? m_makeMuter() : nullptr;
    if (!muter)
        co_return fail(std::string("No system audio muter is available."));
    // Stored before the wait, so that a disarm during it finds this muter.
    m_muter = muter;
    // The session can be destroyed while the coroutine is suspended, so this is tested before any
    // member is touched again.
    std::weak_ptr<int> alive = m_alive;
    auto muting = muter->muteAsync();
    auto muted = co_await muting;
    // A disarm (or the session's end) while the mute was under way has already
    // asked this muter to restore.
    if (!alive.expired() && !muted && m_muter == muter)
        m_muter.reset();
    co_return muted;
}

} // namespace quillo::audio
