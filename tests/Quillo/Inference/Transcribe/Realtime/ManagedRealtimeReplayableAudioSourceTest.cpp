#include <gtest/gtest.h>

#include <sys/stat.h>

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
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i + seed) % 251);
    return data;
}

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
    bool finish() { return LoopbackWebSocketServer::waitUntil([this] { return done; }); }
};

Source::FolderProvider folderAt(std::filesystem::path path)
{
    return [path]() -> std::optional<std::filesystem::path> { return path; };
}

TEST(ManagedRealtimeReplayableAudioSourceTest, AReplayFromMemoryIsCutIntoChunksOf8192Bytes)
{
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::MemoryThenFile{});
    const QByteArray audio = pattern(20000);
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

    const QByteArray head = pattern(960000);
    live.send(head.left(500000));
    live.send(head.mid(500000));
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return first.chunks.size() == 2; }));
    EXPECT_FALSE(source.storageFile()) << "a recording of exactly the cap stays in memory";

    const QByteArray tail = pattern(1, 7);
    live.send(tail);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return first.chunks.size() == 3; }));
    const auto file = source.storageFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), folder.path());
    EXPECT_EQ(file->extension(), ".pcm");
    EXPECT_EQ(file->stem().string().size(), 36u);
    EXPECT_EQ(file->stem().string().find_first_of("abcdef"), std::string::npos) << "upper-case UUID";

    live.finish();
    ASSERT_TRUE(first.finish());
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<qsizetype>(info.st_size), head.size() + 1);

    Reader replay(source.nextAttemptStream());
    ASSERT_TRUE(replay.finish());
    EXPECT_EQ(replay.joined(), head + tail);
    EXPECT_EQ(replay.chunks.front().size(), 8192);

    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(*file));
    EXPECT_TRUE(std::filesystem::exists(folder.path())) << "the folder stays";
}

TEST(ManagedRealtimeReplayableAudioSourceTest, KeepsARecordingInMemoryWhenTheFileCannotBeOpened)
{
    TempFolder folder;
    const auto missing = folder / "not-there";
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
    EXPECT_EQ(replay.sizes(), (std::vector<qsizetype>{8192, 808}));
    EXPECT_EQ(replay.joined(), audio);
    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(*file));
}

TEST(ManagedRealtimeReplayableAudioSourceTest, CaptureGoesOnAfterTheFirstReaderStopsAndTheReplayWaitsForItsEnd)
{
    auto [live, stream] = core::makeAudioChunkStream();
    Source source(std::move(stream), Source::MemoryThenFile{});
    Reader first(source.nextAttemptStream(), 1);
    live.send(pattern(100, 1));
    ASSERT_TRUE(first.finish());

    // Spoken after the first attempt gave up.
    live.send(pattern(200, 2));
    Reader replay(source.nextAttemptStream());
    live.send(pattern(300, 3));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(replay.chunks.empty()) << "nothing is replayed while the capture runs";
    EXPECT_FALSE(source.captureFinished());

    live.finish();
    ASSERT_TRUE(replay.finish());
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
    Reader replay(source.nextAttemptStream());
    source.cleanup();
    ASSERT_TRUE(replay.finish());
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(replay.joined(), pattern(10));
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
