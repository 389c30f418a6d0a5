#pragma once
// Where a frozen session policy came from: the recogniser, or the fallback.
#include <string_view>

namespace quillo::app {

enum class SessionPolicySource { provider, fallback };

// The case name.
std::string_view rawValue(SessionPolicySource source);

} // namespace quillo::app
