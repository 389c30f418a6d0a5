#pragma once
// SHA-256 of in-memory text, written as lower-case hex. Pure; any thread.
#include <string>
#include <string_view>

namespace quillo {

// Lower-case hex of the first `prefixBytes` bytes of the SHA-256 of the
// text's bytes (all 32 when more are asked). `prefixBytes` must be at least 1;
// a smaller count is a programming error and gives the empty text.
std::string shortSHA256(std::string_view text, int prefixBytes);

// All 32 bytes as 64 hex digits.
inline std::string sha256Hex(std::string_view text) { return shortSHA256(text, 32); }

} // namespace quillo
