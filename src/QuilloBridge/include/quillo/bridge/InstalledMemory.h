#pragma once
// How much memory is installed in this machine: the online blocks that the
// kernel lists under /sys/devices/system/memory times their block size. The
// kernel's usable total (MemTotal in /proc/meminfo) is a few hundred MiB lower,
// since the firmware and the kernel keep part of the memory for themselves, so
// it would make a machine with 8 GiB installed read as less. Where the block
// folder is missing (kernels without memory hot-plug) or says nothing, MemTotal
// is the answer. Reads files on every call; any thread.
#include <cstdint>
#include <filesystem>

namespace quillo::machine {

struct MemorySources {
    // Holds "block_size_bytes" (hexadecimal text) and one "memoryN" folder per
    // block, each with an "online" file ("1" when online).
    std::filesystem::path memoryBlocks = "/sys/devices/system/memory";
    // Its "MemTotal:" line, in kB.
    std::filesystem::path meminfo = "/proc/meminfo";
};

// Installed memory in bytes; 0 when neither source can say.
std::uint64_t installedMemoryBytes(const MemorySources &sources = {});

} // namespace quillo::machine
