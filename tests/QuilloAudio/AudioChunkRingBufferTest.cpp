/*
 * Checks a ring of audio chunks that is bounded by bytes and drops its oldest chunks whole. Each
 * case appends chunks marked by their first byte, then reads the marks back from a snapshot to see
 * which chunks survived and in what order. The byte total and chunk count follow the stored audio,
 * while the slot count follows the storage, which can stay large after the audio is gone.
 */
#include "quillo/audio/AudioChunkRingBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillo::audio;

namespace {

// A chunk of `size` bytes whose first byte names it.
QByteArray chunk(int id, qsizetype size = 1000)
{
    QByteArray bytes(size, '\0');
    // An empty chunk has no first byte to mark.
    if (size > 0)
        bytes[0] = static_cast<char>(id);
    return bytes;
}

std::vector<int> ids(const std::vector<QByteArray> &chunks)
{
    std::vector<int> out;
    // Needs chunks of at least one byte. The unsigned cast keeps marks above 127 from turning
    // negative.
    for (const auto &c : chunks)
        out.push_back(static_cast<unsigned char>(c.at(0)));
    return out;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

TEST(AudioChunkRingBufferTest, KeepsTheNewestChunksUnderTheCap)
{
    AudioChunkRingBuffer ring(14400);
    for (int i = 0; i < 20; ++i)
        ring.append(chunk(i));
    // Fourteen chunks of 1000 fit under 14 400 and a fifteenth does not, so of 0 to 19 the first
    // six are gone.
    EXPECT_EQ(ids(ring.snapshot()), range(6, 20));
    EXPECT_EQ(ring.totalBytes(), 14000);
    EXPECT_EQ(ring.count(), 14u);
}

TEST(AudioChunkRingBufferTest, TrimsWholeChunksOldestFirst)
{
    AudioChunkRingBuffer ring(2500);
    ring.append(chunk(1, 1000));
    ring.append(chunk(2, 1000));
    ring.append(chunk(3, 600)); // 2600 > 2500: the oldest whole chunk goes, leaving 1600
    EXPECT_EQ(ids(ring.snapshot()), (std::vector<int>{2, 3}));
    EXPECT_EQ(ring.totalBytes(), 1600);
}

TEST(AudioChunkRingBufferTest, ChunkLargerThanTheCapEmptiesTheRing)
{
    AudioChunkRingBuffer ring(14400);
    ring.append(chunk(1));
    // Trimming removes chunk 1 and then the new chunk too, since 20 000 alone exceeds 14 400. The
    // ring must still accept audio afterwards.
    ring.append(chunk(2, 20000));
    EXPECT_TRUE(ring.snapshot().empty());
    EXPECT_EQ(ring.totalBytes(), 0);
    ring.append(chunk(3));
    EXPECT_EQ(ids(ring.snapshot()), std::vector<int>{3});
}

TEST(AudioChunkRingBufferTest, ZeroCapKeepsNothing)
{
    AudioChunkRingBuffer ring(0);
    ring.append(chunk(1, 1));
    EXPECT_TRUE(ring.snapshot().empty());
    EXPECT_EQ(ring.count(), 0u);
}

TEST(AudioChunkRingBufferTest, SeventeenthChunkGrowsTheSlotsKeepingOrder)
{
    AudioChunkRingBuffer ring(1 << 20);
    for (int i = 0; i < 16; ++i)
        ring.append(chunk(i));
    EXPECT_EQ(ring.slotCount(), 16u);
    ring.append(chunk(16));
    EXPECT_EQ(ring.slotCount(), 32u);
    EXPECT_EQ(ids(ring.snapshot()), range(0, 17));
}

TEST(AudioChunkRingBufferTest, GrowingAWrappedRingKeepsOrder)
{
    // 16 500 bytes hold 16 chunks of 1000: the head has moved on when the ring fills.
    AudioChunkRingBuffer ring(16500);
    for (int i = 0; i < 20; ++i)
        ring.append(chunk(i));
    // Chunks 4 to 19 remain. The 32 slots show that the seventeenth append enlarged the storage
    // even though trimming leaves just 16 chunks.
    EXPECT_EQ(ids(ring.snapshot()), range(4, 20));
    EXPECT_EQ(ring.slotCount(), 32u);
    for (int i = 20; i < 40; ++i)
        ring.append(chunk(i));
    EXPECT_EQ(ids(ring.snapshot()), range(24, 40));
    EXPECT_EQ(ring.slotCount(), 32u) << "the slots never grow past what the cap needs";
}

TEST(AudioChunkRingBufferTest, RemoveAllKeepsOrDropsTheSlots)
{
    AudioChunkRingBuffer ring(1 << 20);
    for (int i = 0; i < 20; ++i)
        ring.append(chunk(i));
    ring.removeAll(true);
    EXPECT_EQ(ring.slotCount(), 32u);
    EXPECT_EQ(ring.count(), 0u);
    EXPECT_EQ(ring.totalBytes(), 0);
    ring.removeAll(false);
    EXPECT_EQ(ring.slotCount(), 0u);
    ring.append(chunk(7));
    EXPECT_EQ(ring.slotCount(), 16u);
    EXPECT_EQ(ids(ring.snapshot()), std::vector<int>{7});
}

TEST(AudioChunkRingBufferTest, ChunksAreSharedNotCopied)
{
    AudioChunkRingBuffer ring(14400);
    const QByteArray original = chunk(1);
    ring.append(original);
    // Equal data pointers prove the sharing; constData() is used because data() on a shared array
    // would detach it.
    EXPECT_EQ(ring.snapshot().front().constData(), original.constData());
}

} // namespace
