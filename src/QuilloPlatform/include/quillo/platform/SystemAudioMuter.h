#pragma once
// Mutes the system's sound output through the PulseAudio command-line client
// (pactl, which PipeWire's PulseAudio server answers as well). mute() records
// the default sink's mute switch and channel volumes before it changes
// anything; restore() writes those values back to that same sink. A value that
// could not be read is not recorded, so it is never written back.
//
// pactl runs with an argument vector (never a shell), in the C locale, with a
// time limit. mute() and restore() block until pactl has answered;
// muteAsync() and restoreLater() run the same steps on one worker thread
// shared by every muter, in the order they were asked for, so a slow or
// absent sound server never holds up the caller. A muter is used from one
// thread at a time.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/audio/SystemAudioMuteSession.h"
#include "quillo/bridge/Result.h"

namespace quillo::platform {

class MuterError {
public:
    enum class Kind { pactlFailed, pactlUnavailable, outputDeviceUnavailable, unsupported };

    // `status` is pactl's exit code (-1 when it crashed or timed out).
    static MuterError pactlFailed(int status, std::string operation)
    {
        return MuterError(Kind::pactlFailed, status, std::move(operation));
    }
    static MuterError pactlUnavailable() { return MuterError(Kind::pactlUnavailable, 0, {}); }
    static MuterError outputDeviceUnavailable() { return MuterError(Kind::outputDeviceUnavailable, 0, {}); }
    static MuterError unsupported() { return MuterError(Kind::unsupported, 0, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const std::string &operation() const { return m_operation; }
    friend bool operator==(const MuterError &, const MuterError &) = default;

private:
    MuterError(Kind kind, int status, std::string operation)
        : m_kind(kind), m_status(status), m_operation(std::move(operation))
    {
    }
    Kind m_kind;
    int m_status;
    std::string m_operation;
};

// "pactl error (1) during set sink mute.", "pactl is not available (install
// pulseaudio-utils).", "No default output audio device.", "Default output
// device does not support mute/volume control."
std::string describe(const MuterError &error);

class SystemAudioMuter final : public audio::SystemAudioMuting {
public:
    // `program` is the pactl to run; a bare name is looked up on PATH.
    explicit SystemAudioMuter(QString program = QStringLiteral("pactl"), int timeoutMs = 3000);
    ~SystemAudioMuter() override = default;

    Result<void, std::string> mute() override;
    void restore() override;
    QCoro::Task<Result<void, std::string>> muteAsync() override;
    void restoreLater() override;

    // The typed form of mute().
    Result<void, MuterError> muteOutput();

    // What mute() recorded about the sink it muted.
    struct SinkSnapshot {
        std::string sink;
        std::optional<bool> muted;                         // none when unreadable
        std::optional<std::vector<std::uint32_t>> volumes; // raw per-channel volumes; none when unreadable
        bool changedVolume = false;                        // muted by volume 0 (no mute switch)
    };
    // Not while a muteAsync() or restoreLater() is under way.
    const std::optional<SinkSnapshot> &snapshot() const { return m_state->backend; }

    // Parsing of pactl's answers (C locale), for tests.
    static std::optional<bool> parseMute(const std::string &output);
    static std::optional<std::vector<std::uint32_t>> parseVolumes(const std::string &output);

private:
    // What the worker's steps share with the muter; it outlives the muter
    // while a step is still queued.
    struct State {
        QString program;
        int timeoutMs;
        std::optional<SinkSnapshot> backend;
    };
    struct Outcome {
        int status = 0; // exit code; -1 crashed or timed out; -2 could not start
        std::string output;
    };
    static Outcome run(const State &state, const QStringList &arguments);
    static Result<void, MuterError> muteOutput(State &state);
    static void restore(State &state);
    static void writeBack(const State &state, const SinkSnapshot &snapshot);

    std::shared_ptr<State> m_state;
};

} // namespace quillo::platform
