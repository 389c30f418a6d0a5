#pragma once
// Why the cloud backend refuses access. `unknown` carries the backend's error
// code as it arrived, or nothing; two unknown reasons are equal when they carry
// the same code or both none. A plain value; any thread.
#include <optional>
#include <string>
#include <utility>

namespace quillo::app {

class CloudAccessBlockReason {
public:
    enum class Kind {
        unknown,           // refused for a reason without a case of its own
        invalidToken,      // the signed-in user's session is no longer accepted
        machineIDRequired, // the backend needs the machine identifier and did not get it
    };

    static CloudAccessBlockReason unknown(std::optional<std::string> code = std::nullopt)
    {
        return CloudAccessBlockReason(Kind::unknown, std::move(code));
    }
    static CloudAccessBlockReason invalidToken() { return CloudAccessBlockReason(Kind::invalidToken, std::nullopt); }
    static CloudAccessBlockReason machineIDRequired()
    {
        return CloudAccessBlockReason(Kind::machineIDRequired, std::nullopt);
    }

    Kind kind() const { return m_kind; }
    // The carried code; always nothing for the cases other than unknown.
    const std::optional<std::string> &code() const { return m_code; }

    friend bool operator==(const CloudAccessBlockReason &, const CloudAccessBlockReason &) = default;

private:
    CloudAccessBlockReason(Kind kind, std::optional<std::string> code) : m_kind(kind), m_code(std::move(code)) {}

    Kind m_kind;
    std::optional<std::string> m_code;
};

} // namespace quillo::app
