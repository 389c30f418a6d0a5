#pragma once
// Telling well-formed UTF-8 from other bytes, as received from a peer. Pure;
// any thread.
#include <string_view>

namespace quillo::unicode {

// No overlong forms, surrogates, values past U+10FFFF or cut-off sequences.
bool isValidUtf8(std::string_view bytes);

} // namespace quillo::unicode
