/*
 * Tests the store that lets one recording serve several recognition attempts. The first stream a
 * source hands out carries the live audio, and later ones wait for the capture to end and then
 * replay everything from the first byte. The audio is kept in memory or in a file, depending on
 * the capture mode, the cap and whether the file can be opened, and the file goes away through
 * cleanup, destruction or a sweep of stale recordings. Reader collects a stream in a coroutine, so
 * a test has to wait with finish() or waitUntil before it looks at the chunks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <QCoreApplication>

#include "quillo/async/MainThread.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeReplayableAudioSource.h"
#include "quillo/testing/LoopbackWebSocketServer.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using Source = ManagedRealtimeReplayableAudioSource;
using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::TempFolder;

// Audio whose bytes count up, so that order and offsets are visible.
QByteArray pattern(qsizetype size, int seed = 0)
{
    QByteArray data(size, Qt::Uninitialized);
    // 251 does not divide the replay's chunk size, so chunks start at different values: 8192 % 251
    // is 160, and with seed 0 the second chunk begins with 160 where the first begins with 0. A
    // swapped or repeated chunk would show.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i + seed) % 251);
    return data;
}

// Reads a stream in a coroutine that the constructor starts. The coroutine works on this object,
// so a Reader must not be moved while it runs. task has to stay the last member: its initialiser
// already runs read(), which uses chunks and done, and these must have been initialised by then.
struct Reader {
    std::vector<QByteArray> chunks;
    bool done = false;
    QCoro::Task<> task;

    explicit Reader(core::AudioChunkStream stream, std::size_t stopAfter = SIZE_MAX)
        : task(read(std::move(stream), stopAfter))
    {
    }
    QCoro::Task<> read(core::AudioChunkStream stream, std::size_t stopAfter)
    {
        // The limit is tested before each read, so a reader with stopAfter 1 takes one chunk and
        // never asks for a second. The default, SIZE_MAX, in effect reads to the end of the
        // stream.
        while (chunks.size() < stopAfter) {
            auto item = co_await stream.next();
            if (!item)
                break;
            chunks.push_back(*item);
        }
        done = true; // the stream goes away here when stopping early
    }
    QByteArray joined() const
    {
        QByteArray all;
        for (const auto &chunk : chunks)
            all += chunk;
        return all;
    }
    std::vector<qsizetype> sizes() const
    {
        std::vector<qsizetype> out;
        for (const auto &chunk : chunks)
            out.push_back(chunk.size());
        return out;
    }
    // Returns false if the reader has not ended within the default time limit of waitUntil.
    bool finish() { return LoopbackWebSocketServer::waitUntil([this] { return done; }); }
};

// The path is captured by copy, so the provider does not depend on the caller's variable.
Source::FolderProvider folderAt(std::filesystem::path path)
{
    return [path]() -> std::optional<std::filesystem::path> { return path; };
}

TEST(ManagedRealtimeReplayableAudioSourceTest, AReplayFromMemoryIsCutIntoChunksOf8192Bytes)
{
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::MemoryThenFile{});
    const QByteArray audio = pattern(20000);
    // The audio arrives as 7000 and 13000 bytes, so the sizes checked for the replays come from
    // the store and not from the sender.
    live.send(audio.left(7000));
    live.send(audio.mid(7000));
    live.finish();

    Reader first(source.nextAttemptStream());
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.joined(), audio);
    EXPECT_TRUE(source.captureFinished());
    EXPECT_FALSE(source.storageFile());

    // Two replays in a row each start at byte 0.
    for (int replay = 0; replay < 2; ++replay) {
        Reader again(source.nextAttemptStream());
        ASSERT_TRUE(again.finish());
        // 20000 bytes are two chunks of 8192 and a rest of 3616.
        EXPECT_EQ(again.sizes(), (std::vector<qsizetype>{8192, 8192, 3616}));
        EXPECT_EQ(again.joined(), audio);
    }
    source.cleanup();
}

TEST(ManagedRealtimeReplayableAudioSourceTest, ExactlyTheCapStaysInMemoryAndOneMoreByteMovesAllToAFileInOrder)
{
    TempFolder folder;
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::MemoryThenFile{}, folderAt(folder.path()));
    Reader first(source.nextAttemptStream());

    // 960000 bytes is the default cap: after 500000 and 460000 bytes there is still no file, and
    // one byte more brings it about.
    const QByteArray head = pattern(960000);
    live.send(head.left(500000));
    live.send(head.mid(500000));
    // The test waits until the chunks have come through the source to the reader, since sending
    // alone does not show that the source has dealt with them.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return first.chunks.size() == 2; }));
    EXPECT_FALSE(source.storageFile()) << "a recording of exactly the cap stays in memory";

    const QByteArray tail = pattern(1, 7);
    live.send(tail);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return first.chunks.size() == 3; }));
    const auto file = source.storageFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), folder.path());
    EXPECT_EQ(file->extension(), ".pcm");
    // A UUID in text form has 32 hex digits and 4 hyphens, which makes 36 characters.
    EXPECT_EQ(file->stem().string().size(), 36u);
    EXPECT_EQ(file->stem().string().find_first_of("abcdef"), std::string::npos) << "upper-case UUID";

    live.finish();
    ASSERT_TRUE(first.finish());
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner
    // alone, so other users cannot open the recording.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // What was held in memory moved to the file along with the extra byte, so the size is 960001
    // and not 1.
    EXPECT_EQ(static_cast<qsizetype>(info.st_size), head.size() + 1);

    Reader replay(source.nextAttemptStream());
    ASSERT_TRUE(replay.finish());
    EXPECT_EQ(replay.joined(), head + tail);
    // A replay from a file is cut into the same chunk size as one from memory.
    EXPECT_EQ(replay.chunks.front().size(), 8192);

    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(*file));
    EXPECT_TRUE(std::filesystem::exists(folder.path())) << "the folder stays";
}

TEST(ManagedRealtimeReplayableAudioSourceTest, KeepsARecordingInMemoryWhenTheFileCannotBeOpened)
{
    TempFolder folder;
    const auto missing = folder / "not-there";
    // The folder does not exist, so opening a file fails in both modes. TempFile tries at the
    // start, MemoryThenFile{100} only when the second piece brings the total from 60 to 120 bytes.
    // In both cases the audio must survive the failure complete.
    for (const Source::CaptureMode mode : {Source::CaptureMode(Source::TempFile{}),
                                           Source::CaptureMode(Source::MemoryThenFile{100})}) {
        auto [live, stream] = core::makeAudioChunkStream();
        Source source(std::move(stream), mode, folderAt(missing));
        const QByteArray audio = pattern(10000);
        live.send(audio.left(60));
        live.send(audio.mid(60, 60)); // crosses the cap: the file is tried and fails
        live.send(audio.mid(120));
        live.finish();
        Reader first(source.nextAttemptStream());
        ASSERT_TRUE(first.finish());
        EXPECT_FALSE(source.storageFile());

        Reader replay(source.nextAttemptStream());
        ASSERT_TRUE(replay.finish());
        EXPECT_EQ(replay.joined(), audio);
        source.cleanup();
    }
}

TEST(ManagedRealtimeReplayableAudioSourceTest, ComposeWritesToAFileFromTheFirstByte)
{
    TempFolder folder;
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::TempFile{}, folderAt(folder.path()));
    // In this mode the file is there as soon as the source is constructed, before any audio has
    // been sent.
    const auto file = source.storageFile();
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::filesystem::exists(*file));
    const QByteArray audio = pattern(9000);
    live.send(audio);
    live.finish();
    Reader first(source.nextAttemptStream());
    ASSERT_TRUE(first.finish());
    Reader replay(source.nextAttemptStream());
    ASSERT_TRUE(replay.finish());
    // 9000 bytes are one chunk of 8192 and a rest of 808.
    EXPECT_EQ(replay.sizes(), (std::vector<qsizetype>{8192, 808}));
    EXPECT_EQ(replay.joined(), audio);
    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(*file));
}

TEST(ManagedRealtimeReplayableAudioSourceTest, CaptureGoesOnAfterTheFirstReaderStopsAndTheReplayWaitsForItsEnd)
{
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::MemoryThenFile{});
    // This reader gives up after one chunk, like an attempt that fails while the user is still
    // speaking.
    Reader first(source.nextAttemptStream(), 1);
    live.send(pattern(100, 1));
    ASSERT_TRUE(first.finish());

    // Spoken after the first attempt gave up.
    live.send(pattern(200, 2));
    Reader replay(source.nextAttemptStream());
    live.send(pattern(300, 3));
    // No condition can be awaited for something that must not happen, so the event loop gets
    // twenty rounds in which a premature replay would show itself.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(replay.chunks.empty()) << "nothing is replayed while the capture runs";
    EXPECT_FALSE(source.captureFinished());

    live.finish();
    ASSERT_TRUE(replay.finish());
    // The seeds 1, 2 and 3 tell the pieces apart. The second was sent when no reader was left and
    // the third while the replay was waiting, and both must have been stored.
    EXPECT_EQ(replay.joined(), pattern(100, 1) + pattern(200, 2) + pattern(300, 3));
    source.cleanup();
}

TEST(ManagedRealtimeReplayableAudioSourceTest, CleanupReleasesAWaitingReplayAndHandsOutLiveOnlyOnce)
{
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::MemoryThenFile{});
    EXPECT_FALSE(source.liveConsumptionStarted());
    Reader first(source.nextAttemptStream());
    EXPECT_TRUE(source.liveConsumptionStarted());
    live.send(pattern(10));
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return first.chunks.size() == 1; }));
    // The capture is never finished in this test, so only cleanup() can end this replay's wait.
    Reader replay(source.nextAttemptStream());
    source.cleanup();
    ASSERT_TRUE(replay.finish());
    ASSERT_TRUE(first.finish());
    // The released replay still yields what had been captured up to the cleanup.
    EXPECT_EQ(replay.joined(), pattern(10));
}

TEST(ManagedRealtimeReplayableAudioSourceTest, ASourceThatEndsWithoutCleanupLeavesNoFile)
{
    TempFolder folder;
    // Declared outside the block so that the path can be checked after the source is gone.
    std::optional<std::filesystem::path> file;
    {
        auto [live, stream] = core::makeAudioChunkStream();
        Source source(std::move(stream), Source::TempFile{}, folderAt(folder.path()));
        file = source.storageFile();
        ASSERT_TRUE(file);
        live.send(pattern(4000));
        // At the end of the block the locals go in reverse order, this reader before the source,
        // with the capture still unfinished.
        Reader first(source.nextAttemptStream(), 1);
        ASSERT_TRUE(first.finish());
        EXPECT_TRUE(std::filesystem::exists(*file));
        // The session's owner went away mid-attempt: no cleanup() call.
    }
    // Work left on the event loop by the destroyed objects gets its turn before the folder is
    // checked.
    async::drainEvents();
    EXPECT_FALSE(std::filesystem::exists(*file));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ManagedRealtimeReplayableAudioSourceTest, SweepDeletesOnlyRecordingsNoRunningSourceHolds)
{
    TempFolder folder;
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // when touch returns.
    const auto touch = [&](const std::string &name) { std::ofstream(folder.path() / name) << "pcm"; };
    // Both leftovers have the form of a real recording, an upper-case UUID with the extension
    // .pcm. notes.txt has not, and the sweep must leave it alone.
    const std::string left = "0F0E0D0C-0000-4000-8000-000000000001.pcm";
    const std::string leftToo = "0F0E0D0C-0000-4000-8000-000000000002.pcm";
    const std::string other = "notes.txt";
    for (const auto &name : {left, leftToo, other})
        touch(name);

    // A recording under way, in this process and in another one.
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::TempFile{}, folderAt(folder.path()));
    ASSERT_TRUE(source.storageFile());
    // The child reports through this pipe once it has its recording, so that the sweep does not
    // run before that file exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child must not leave this block. Otherwise it would run the rest of the test and its
    // destructors a second time, including that of its copy of source.
    if (child == 0) {
        auto [childLive, childStream] = core::makeAudioChunkStream();
        Source childSource(std::move(childStream), Source::TempFile{}, folderAt(folder.path()));
        const char done = childSource.storageFile() ? 'y' : 'n';
        (void)::write(ready[1], &done, 1);
        ::pause(); // holds the recording until killed
        ::_exit(0);
    }
    char answer = 0;
    // Blocks until the child has written its answer; y means that it holds a file.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    // The folder now has four .pcm files: two leftovers and one each held by this process and the
    // child. The result counts the files deleted, which are the two leftovers.
    EXPECT_EQ(Source::sweepStaleRecordings(folderAt(folder.path())), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / left));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / leftToo));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / other));
    EXPECT_TRUE(std::filesystem::exists(*source.storageFile())) << "this run's recording is kept";
    std::size_t recordings = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
        recordings += entry.path().extension() == ".pcm" ? 1 : 0;
    EXPECT_EQ(recordings, 2u) << "the other process's recording is kept too";

    // Once the other process is gone, what it left is stale.
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // SIGKILL runs no destructors, so the child's file was left behind. waitpid has made sure that
    // the process is gone, and the sweep now finds that one file stale while this process still
    // holds its own.
    EXPECT_EQ(Source::sweepStaleRecordings(folderAt(folder.path())), 1u);
    EXPECT_TRUE(std::filesystem::exists(*source.storageFile()));
    source.cleanup();
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
