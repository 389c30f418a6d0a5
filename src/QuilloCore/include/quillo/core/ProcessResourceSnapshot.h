#pragma once
// The process's memory counters and page-ins at one moment, read from
// /proc/self. Each field is absent when its source could not be read.
//   residentBytes       VmRSS (resident set)
//   physFootprintBytes  RssAnon + VmSwap (private anonymous memory, in RAM or swapped)
//   compressedBytes     VmSwap (swapped-out memory; compressed where zram/zswap is in use)
//   pageins             major page faults (pages read in from disk)
// Thread-safe; no shared state.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillo::core {

struct ProcessResourceSnapshot {
    std::optional<std::uint64_t> residentBytes;
    std::optional<std::uint64_t> physFootprintBytes;
    std::optional<std::uint64_t> compressedBytes;
    std::optional<std::uint64_t> pageins;

    static ProcessResourceSnapshot captureCurrentProcess();

    // The two readings from the texts of /proc/<pid>/status and /proc/<pid>/stat
    // (absent text: that reading failed).
    static ProcessResourceSnapshot fromProcTexts(std::optional<std::string_view> status, std::optional<std::string_view> stat);

    friend bool operator==(const ProcessResourceSnapshot &, const ProcessResourceSnapshot &) = default;
};

} // namespace quillo::core
