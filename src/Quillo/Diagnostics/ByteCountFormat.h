#pragma once
// The byte-count formatter is shared; the report spells it unqualified.
#include "quillo/bridge/ByteCountFormat.h"

namespace quillo::diagnostics {

using quillo::formatByteCount;

} // namespace quillo::diagnostics
