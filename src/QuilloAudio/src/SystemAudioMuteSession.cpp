#include "quillo/audio/SystemAudioMuteSession.h"

namespace quillo::audio {

SystemAudioMuteSession::SystemAudioMuteSession(MuterFactory makeMuter) : m_makeMuter(std::move(makeMuter)) {}

Result<void, std::string> SystemAudioMuteSession::arm(bool shouldMute)
{
    if (!shouldMute) {
        if (auto muter = std::move(m_muter)) {
            m_muter.reset();
            muter->restore();
        }
        return {};
    }
    if (m_muter)
        return {};
    auto muter = m_makeMuter ? m_makeMuter() : nullptr;
    if (!muter)
        return fail(std::string("No system audio muter is available."));
    if (auto muted = muter->mute(); !muted)
        return fail(muted.error());
    m_muter = std::move(muter);
    return {};
}

} // namespace quillo::audio
