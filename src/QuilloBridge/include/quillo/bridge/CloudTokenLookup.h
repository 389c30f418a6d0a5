#pragma once
// Read access to the cloud provider tokens the application holds, by
// cloud-token key. The process-wide token cache implements it; tests give a
// map of their own. Implementations must be safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

class CloudTokenLookup {
public:
    virtual ~CloudTokenLookup() = default;

    // The token text for `key` while it has not expired, else nothing. The text
    // is returned exactly as held (not trimmed).
    virtual std::optional<std::string> get(std::string_view key) const = 0;
};

} // namespace quillo
