#pragma once
// Byte counts for people, in powers of 1024: "130 bytes", "5.9 KB", "8 GB".
#include <cstdint>
#include <string>

namespace quillo {

std::string formatByteCount(std::uint64_t bytes);

} // namespace quillo
