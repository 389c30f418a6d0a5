#pragma once
// The sound server's default source (the microphone the user chose), as last
// answered. Asking the server can take up to its timeout, or longer when it is
// slow, so the main thread reads the last answer and a worker refreshes it;
// the capture, already on a worker when it starts, asks afresh and keeps that
// answer for everyone else.
//
// Any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillo::audio {

class DefaultSourceCache {
public:
    // Blocks until the server answers; nothing when no server answered.
    using Lookup = std::function<std::optional<std::string>()>;

    explicit DefaultSourceCache(Lookup lookup);

    // Asks the sound server through PulseServerProbe; its first refresh starts
    // when it is first used.
    static DefaultSourceCache &shared();

    // The last answer (nothing before the first one), and a refresh on a
    // worker unless one is under way. Never waits for the server.
    std::optional<std::string> current();

    // Asks now, waiting for the answer, and keeps it. Not on the main thread.
    std::optional<std::string> lookupNow();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quillo::audio
