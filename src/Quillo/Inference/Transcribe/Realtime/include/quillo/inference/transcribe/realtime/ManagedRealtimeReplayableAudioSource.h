#pragma once
// Stands between the live capture of one dictation and the providers a
// managed realtime session tries one after the other. The first attempt reads
// the capture live; everything that passes is also kept (in memory, or in a
// private temporary file) so that a later attempt can receive the whole
// recording again from its first byte once the capture has ended.
//
// The capture goes on being drained and kept after the first attempt's reader
// has stopped, so a replay holds the audio spoken after a failure too. Every
// file-system failure is absorbed: the recording falls back to memory, or the
// replay simply ends early. Main thread, except that the live capture is
// relayed and kept on the thread that captures it, with no event loop in its
// way; cleanup() is called once when the session is done, which deletes the
// temporary file (the source's end deletes it too, on any path).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>

#include "quillo/async/OneShotEvent.h"
#include "quillo/async/TaskScope.h"
#include "quillo/core/AudioChunkStream.h"

namespace quillo::inference::transcribe::realtime {

class ManagedRealtimeReplayableAudioSource {
public:
    // Push-to-talk keeps up to 30 s of 16 kHz mono PCM16 in memory.
    static constexpr std::size_t pushToTalkMemoryBytes = 960000;
    // 256 ms of 16 kHz mono PCM16.
    static constexpr qsizetype replayChunkBytes = 8192;

    struct MemoryThenFile {
        std::size_t maxMemoryBytes = pushToTalkMemoryBytes;
    };
    struct TempFile {};
    using CaptureMode = std::variant<MemoryThenFile, TempFile>;

    // Where temporary recordings go; nothing when there is no usable folder.
    using FolderProvider = std::function<std::optional<std::filesystem::path>()>;
    // The per-user private "QuilloReplayableAudio" folder.
    static FolderProvider defaultFolder();
    // Deletes the recordings an earlier run left in the folder (those no
    // running source holds); returns how many. Blocking.
    static std::size_t sweepStaleRecordings(const FolderProvider &folder);

    ManagedRealtimeReplayableAudioSource(core::AudioChunkStream liveSource, CaptureMode captureMode,
                                         FolderProvider folder = defaultFolder());
    // Cancels the capture task and deletes the temporary file.
    ~ManagedRealtimeReplayableAudioSource();
    ManagedRealtimeReplayableAudioSource(const ManagedRealtimeReplayableAudioSource &) = delete;
    ManagedRealtimeReplayableAudioSource &operator=(const ManagedRealtimeReplayableAudioSource &) = delete;

    // The first call hands out the live capture, every later one a fresh
    // replay of the whole recording (which starts when the capture has ended).
    core::AudioChunkStream nextAttemptStream();
    bool liveConsumptionStarted() const;
    bool captureFinished() const;
    // Stops the capture, releases waiting replays and deletes the file.
    void cleanup();

    // The file the recording is kept in, if it is kept in one.
    std::optional<std::filesystem::path> storageFile() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    async::TaskScope m_tasks;
};

} // namespace quillo::inference::transcribe::realtime
