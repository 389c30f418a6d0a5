#pragma once
// The cloud backend's error code of a reply ("error"), classified. Codes that
// have no case of their own stay `unknown` with the text as it arrived. A plain
// value; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillo/app/CloudAccessBlockReason.h"

namespace quillo::auth {

class ProvisionErrorCode {
public:
    enum class Kind { unknown, invalidToken, machineIDRequired, providerUnavailable };

    static ProvisionErrorCode unknown(std::optional<std::string> code = std::nullopt)
    {
        return ProvisionErrorCode(Kind::unknown, std::move(code));
    }
    static ProvisionErrorCode invalidToken() { return ProvisionErrorCode(Kind::invalidToken, std::nullopt); }
    static ProvisionErrorCode machineIDRequired() { return ProvisionErrorCode(Kind::machineIDRequired, std::nullopt); }
    static ProvisionErrorCode providerUnavailable()
    {
        return ProvisionErrorCode(Kind::providerUnavailable, std::nullopt);
    }

    // A reply's "error": trimmed of white space and line breaks and lower-cased,
    // it is matched against "invalid_token", "machine_id_required" and
    // "provider_unavailable"; anything else is `unknown` carrying the text
    // untrimmed and in its own case; no text is `unknown` without one.
    static ProvisionErrorCode fromRawCode(const std::optional<std::string> &rawCode);

    Kind kind() const { return m_kind; }
    // The text an unknown code carries; always nothing for the other cases.
    const std::optional<std::string> &code() const { return m_code; }
    // The wire name, the carried text of an unknown code, or "unknown".
    std::string text() const;

    friend bool operator==(const ProvisionErrorCode &, const ProvisionErrorCode &) = default;

private:
    ProvisionErrorCode(Kind kind, std::optional<std::string> code) : m_kind(kind), m_code(std::move(code)) {}

    Kind m_kind;
    std::optional<std::string> m_code;
};

// The reason under which access is blocked for a code: the same case, and
// `unknown` carrying "provider_unavailable" for providerUnavailable.
app::CloudAccessBlockReason cloudAccessBlockReason(const ProvisionErrorCode &errorCode);

} // namespace quillo::auth
