/*
 * Checks how installed memory is worked out: the number of online memory blocks times the block
 * size, or the MemTotal line when the blocks give no figure, or 0 when neither source does. Each
 * table row builds its own imitation of the two sources in a temporary folder and points the
 * reader at it. The last test reads the real machine instead.
 */
#include "quillo/bridge/InstalledMemory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quillo/testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using quillo::machine::installedMemoryBytes;
using quillo::machine::MemorySources;

// The ull suffix keeps the arithmetic in 64 bits; 8 * kGiB is 2 to the power 33 and would not fit
// in 32.
constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Parent folders come first because ofstream does not create them. The stream is a temporary, so
// the file is flushed and closed before the function returns.
void writeText(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A memory-block folder as the kernel lays it out: the block size in
// hexadecimal and one folder per block with its "online" state.
struct BlockFolder {
    // Without a value the block_size_bytes file is not written at all.
    std::optional<std::string> blockSize;
    std::vector<std::string> onlineStates; // one per block; "-" leaves the file out
};

// An expected value of 0 means that neither source gave a figure.
struct Case {
    const char *name;
    std::optional<BlockFolder> blocks; // nothing: no block folder at all
    std::optional<std::string> meminfo;
    std::uint64_t expected;
};

// GoogleTest finds this overload by the argument's type and shows the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// 8 GiB installed, of which the kernel can use a little less.
const std::string kMemInfo8GiB = "MemTotal:        7979204 kB\nMemFree:         1234567 kB\n";

std::vector<std::string> repeated(std::size_t count, const std::string &state)
{
    return std::vector<std::string>(count, state);
}

class InstalledMemoryTest : public ::testing::TestWithParam<Case> {};

TEST_P(InstalledMemoryTest, Reads)
{
    const auto &c = GetParam();
    quillo::testing::TempFolder temp;
    // These are only paths: nothing exists at them until the row's data is written below.
    const MemorySources sources{temp / "memory", temp / "meminfo"};
    if (c.blocks) {
        fs::create_directories(sources.memoryBlocks);
        if (c.blocks->blockSize)
            writeText(sources.memoryBlocks / "block_size_bytes", *c.blocks->blockSize);
        // Entries beside the blocks that must not count as blocks.
        writeText(sources.memoryBlocks / "auto_online_blocks", "online\n");
        // The name has the right prefix but no number, and its state is online. A scan that
        // matched the prefix alone would count 65 blocks in the first row instead of 64.
        writeText(sources.memoryBlocks / "memoryX" / "online", "1\n");
        for (std::size_t i = 0; i < c.blocks->onlineStates.size(); ++i) {
            const fs::path block = sources.memoryBlocks / ("memory" + std::to_string(i));
            // The folder is made on its own so that a "-" block exists without an "online" file.
            fs::create_directories(block);
            if (c.blocks->onlineStates[i] != "-")
                writeText(block / "online", c.blocks->onlineStates[i]);
        }
    }
    if (c.meminfo)
        writeText(sources.meminfo, *c.meminfo);
    EXPECT_EQ(installedMemoryBytes(sources), c.expected);
}

// The size 8000000 is hexadecimal for 134217728 bytes, or 128 MiB, so 64 blocks make 8 GiB, while
// MemTotal in the same row says about 7.6 GiB. In the second row three of five blocks are online,
// giving 384 MiB; the last state has no line break and still counts. 10000000 is 256 MiB, and two
// such blocks make 512 MiB.
INSTANTIATE_TEST_SUITE_P(
    Sources, InstalledMemoryTest,
    ::testing::Values(
        Case{"eight_gib_installed_reads_as_eight_gib_not_mem_total",
             BlockFolder{"8000000\n", repeated(64, "1\n")}, kMemInfo8GiB, 8 * kGiB},
        Case{"offline_and_stateless_blocks_do_not_count",
             BlockFolder{"8000000\n", {"1\n", "0\n", "1\n", "-", "1"}}, kMemInfo8GiB, 3 * 128 * kMiB},
        Case{"block_size_is_hexadecimal", BlockFolder{"10000000", repeated(2, "1\n")}, kMemInfo8GiB, 512 * kMiB},
        Case{"no_block_folder_falls_back_to_mem_total", std::nullopt, kMemInfo8GiB, 7979204ull * 1024},
        Case{"unreadable_block_size_falls_back_to_mem_total", BlockFolder{"big\n", repeated(4, "1\n")}, kMemInfo8GiB,
             7979204ull * 1024},
        Case{"missing_block_size_falls_back_to_mem_total", BlockFolder{std::nullopt, repeated(4, "1\n")}, kMemInfo8GiB,
             7979204ull * 1024},
        Case{"no_online_block_falls_back_to_mem_total", BlockFolder{"8000000\n", repeated(3, "0\n")}, kMemInfo8GiB,
             7979204ull * 1024},
        Case{"mem_total_not_on_the_first_line", std::nullopt, "MemFree: 10 kB\nMemTotal: 2048 kB\n", 2048ull * 1024},
        Case{"malformed_mem_total_says_nothing", std::nullopt, "MemTotal: lots kB\n", 0},
        Case{"neither_source_says_nothing", std::nullopt, std::nullopt, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(InstalledMemoryOfThisMachine, IsAtLeastWhatTheKernelCanUse)
{
    // Installed memory never reads below the kernel's usable total.
    const MemorySources kernelOnly{"/nonexistent-memory-blocks", "/proc/meminfo"};
    const auto memTotal = installedMemoryBytes(kernelOnly);
    // A total of 0 would let the comparison below pass without proving anything.
    ASSERT_GT(memTotal, 0u);
    // Equality is allowed because a machine without usable block data falls back to the same
    // MemTotal figure.
    EXPECT_GE(installedMemoryBytes(), memTotal);
}

} // namespace
