#include "quillo/inference/transcribe/realtime/ManagedRealtimeReplayableAudioSource.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "quillo/audio/TemporaryAudioFolder.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/Uuid.h"

namespace quillo::inference::transcribe::realtime {

namespace {

std::string upperCaseUuid()
{
    std::string text = Uuid::random().toString();
    for (char &c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Whether a recording is still held by the process that makes it; the lock
// taken here is let go at once.
bool isRecordingUnderWay(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return true; // cannot tell: left alone
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

struct ManagedRealtimeReplayableAudioSource::State {
    struct Memory {
        QByteArray data;
    };
    struct File {
        std::filesystem::path path;
        int fd = -1;
    };

    CaptureMode captureMode;
    FolderProvider folder;
    std::optional<core::AudioChunkStream> liveSource;
    // The live capture is relayed on the thread that captures it; `mutex`
    // guards the storage and the flag it shares with the main thread.
    mutable std::mutex mutex;
    std::variant<Memory, File> storage;
    bool liveConsumptionStarted = false;
    bool captureFinished = false;
    async::OneShotEvent finished;
    core::AudioChunkStream::Relay liveCapture;
    // The first attempt's stream; ended with the capture, or when the relay is stopped.
    std::optional<core::AudioChunkSender> liveAttempt;

    void stopLiveCapture()
    {
        liveCapture.stop();
        finishCapture();
        if (liveAttempt)
            liveAttempt->finish();
    }

    bool isCaptureFinished() const
    {
        std::lock_guard lock(mutex);
        return captureFinished;
    }

    // A new file, created exclusively and readable only by the user; memory
    // when none can be made.
    std::variant<Memory, File> makeFileStorage() const
    {
        const auto base = folder ? folder() : std::nullopt;
        if (!base)
            return Memory{};
        const auto path = *base / (upperCaseUuid() + ".pcm");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return Memory{};
        // Held while the recording lives (the system drops it with the
        // process), so a later run's sweep tells a recording under way from
        // one left behind.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        return File{path, fd};
    }

    std::variant<Memory, File> makeInitialStorage() const
    {
        if (std::holds_alternative<TempFile>(captureMode))
            return makeFileStorage();
        return Memory{};
    }

    void append(const QByteArray &chunk)
    {
        std::lock_guard lock(mutex);
        if (auto *file = std::get_if<File>(&storage)) {
            files::writeAll(file->fd, std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
            return;
        }
        auto &memory = std::get<Memory>(storage);
        const auto *spill = std::get_if<MemoryThenFile>(&captureMode);
        if (spill && static_cast<std::size_t>(memory.data.size() + chunk.size()) > spill->maxMemoryBytes) {
            auto next = makeFileStorage();
            if (auto *file = std::get_if<File>(&next)) {
                if (!memory.data.isEmpty())
                    files::writeAll(file->fd, std::string_view(memory.data.constData(),
                                                               static_cast<std::size_t>(memory.data.size())));
                files::writeAll(file->fd, std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
                storage = std::move(next);
                return;
            }
        }
        memory.data.append(chunk);
    }

    void finishCapture()
    {
        {
            std::lock_guard lock(mutex);
            if (captureFinished)
                return;
            captureFinished = true;
            if (const auto *file = std::get_if<File>(&storage))
                ::fsync(file->fd);
        }
        finished.set();
    }
};

ManagedRealtimeReplayableAudioSource::FolderProvider ManagedRealtimeReplayableAudioSource::defaultFolder()
{
    return []() -> std::optional<std::filesystem::path> {
        auto folder = audio::privateTemporaryFolder("QuilloReplayableAudio");
        if (!folder)
            return std::nullopt;
        return *folder;
    };
}

ManagedRealtimeReplayableAudioSource::ManagedRealtimeReplayableAudioSource(core::AudioChunkStream liveSource,
                                                                           CaptureMode captureMode,
                                                                           FolderProvider folder)
    : m_state(std::make_shared<State>())
{
    m_state->captureMode = captureMode;
    m_state->folder = std::move(folder);
    m_state->liveSource.emplace(std::move(liveSource));
    m_state->storage = m_state->makeInitialStorage();
}

ManagedRealtimeReplayableAudioSource::~ManagedRealtimeReplayableAudioSource()
{
    m_state->stopLiveCapture();
    m_tasks.cancelAll();
    std::lock_guard lock(m_state->mutex);
    // On every path: a session that ends without cleanup() (its owner gone
    // mid-attempt, at quit) leaves no recording behind.
    if (auto *file = std::get_if<State::File>(&m_state->storage)) {
        if (file->fd >= 0)
            ::close(file->fd);
        file->fd = -1;
        std::error_code ignored; // already removed by cleanup(), or never made
        std::filesystem::remove(file->path, ignored);
    }
}

std::size_t ManagedRealtimeReplayableAudioSource::sweepStaleRecordings(const FolderProvider &folder)
{
    const auto base = folder ? folder() : std::nullopt;
    if (!base)
        return 0;
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(*base, error)) {
        if (entry.path().extension() != ".pcm" || !entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        if (!isRecordingUnderWay(entry.path()))
            stale.push_back(entry.path());
    }
    std::size_t removed = 0;
    for (const auto &path : stale)
        removed += std::filesystem::remove(path, error) ? 1 : 0;
    return removed;
}

core::AudioChunkStream ManagedRealtimeReplayableAudioSource::nextAttemptStream()
{
    auto [sender, stream] = core::makeAudioChunkStream();
    const auto state = m_state;

    if (!state->liveConsumptionStarted) {
        state->liveConsumptionStarted = true;
        // The consumer going away leaves the relay running: it keeps storing
        // the capture until it ends, and chunks sent meanwhile are dropped.
        auto source = std::move(*state->liveSource);
        state->liveSource.reset();
        state->liveAttempt = sender;
        state->liveCapture = source.relay(
            [state, sender](QByteArray chunk) {
                state->append(chunk);
                sender.send(std::move(chunk));
            },
            [state, sender](std::optional<core::NoAudioFailure>) {
                state->finishCapture();
                sender.finish();
            });
        return std::move(stream);
    }

    m_tasks.start([state, sender](async::CancellationToken scopeToken) -> QCoro::Task<> {
        // The replay stops when its reader goes away.
        async::CancellationSource stop(scopeToken);
        sender.onTermination([stop](async::Termination) mutable { stop.cancel(); });
        const auto token = stop.token();

        if (!state->isCaptureFinished())
            co_await state->finished.wait(token);
        if (token.isCancelled()) {
            sender.finish();
            co_return;
        }
        // The capture has finished: nothing writes the storage any more.
        if (const auto *file = std::get_if<State::File>(&state->storage)) {
            const int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                QByteArray buffer(replayChunkBytes, Qt::Uninitialized);
                while (!token.isCancelled()) {
                    const ssize_t count = ::read(fd, buffer.data(), static_cast<std::size_t>(buffer.size()));
                    if (count < 0 && errno == EINTR)
                        continue;
                    if (count <= 0)
                        break;
                    sender.send(QByteArray(buffer.constData(), count));
                }
                ::close(fd);
            }
        } else {
            const QByteArray data = std::get<State::Memory>(state->storage).data;
            for (qsizetype offset = 0; offset < data.size() && !token.isCancelled(); offset += replayChunkBytes)
                sender.send(data.mid(offset, replayChunkBytes));
        }
        sender.finish();
    });
    return std::move(stream);
}

bool ManagedRealtimeReplayableAudioSource::liveConsumptionStarted() const { return m_state->liveConsumptionStarted; }

bool ManagedRealtimeReplayableAudioSource::captureFinished() const { return m_state->isCaptureFinished(); }

void ManagedRealtimeReplayableAudioSource::cleanup()
{
    // Once stopped, the relay is never called again.
    m_state->stopLiveCapture();
    std::lock_guard lock(m_state->mutex);
    if (auto *file = std::get_if<State::File>(&m_state->storage)) {
        if (file->fd >= 0)
            ::close(file->fd);
        file->fd = -1;
        std::error_code ignored;
        std::filesystem::remove(file->path, ignored);
    }
}

std::optional<std::filesystem::path> ManagedRealtimeReplayableAudioSource::storageFile() const
{
    std::lock_guard lock(m_state->mutex);
    if (const auto *file = std::get_if<State::File>(&m_state->storage))
        return file->path;
    return std::nullopt;
}

} // namespace quillo::inference::transcribe::realtime
