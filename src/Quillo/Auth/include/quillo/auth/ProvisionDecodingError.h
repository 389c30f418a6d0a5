#pragma once
// Why a reply of the cloud backend did not decode. The description names the
// member that failed, never its value (replies carry provider tokens).
#include <string>

namespace quillo::auth {

struct ProvisionDecodingError {
    std::string description;

    friend bool operator==(const ProvisionDecodingError &, const ProvisionDecodingError &) = default;
};

} // namespace quillo::auth
