/*
 * Reads and writes provider tokens, singly or as a map by key, as JSON. Decoding is strict: a
 * missing or wrongly typed member is an error and gets no default, while extra members are
 * ignored. The map functions build on the single-token ones, and jsonInt64() sets the integer rule
 * for the other decoders as well.
 */
#include "quillo/auth/ProviderTokenJson.h"

#include <limits>
#include <string>

namespace quillo::auth {

std::optional<std::int64_t> jsonInt64(const nlohmann::json &value)
{
    // The parser keeps non-negative integers as unsigned and anything with a
    // fraction or an exponent as a float; only the first two are integers here.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // 9223372036854775808 is one above the signed maximum; it is refused here, where a bare
        // cast would turn it negative.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    // This test is also true for unsigned numbers, so the branch above must come first.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

nlohmann::json toJson(const ProviderToken &token)
{
    return nlohmann::json{{"token", token.token}, {"expiresAt", token.expiresAt}};
}

nlohmann::json toJson(const ProviderTokenMap &tokens)
{
    auto json = nlohmann::json::object();
    for (const auto &[key, token] : tokens)
        json[key] = toJson(token);
    return json;
}

Result<ProviderToken, ProvisionDecodingError> providerTokenFromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        return fail(ProvisionDecodingError{"the token is not an object"});
    const auto token = json.find("token");
    if (token == json.end() || !token->is_string())
        return fail(ProvisionDecodingError{"the token has no text member token"});
    const auto expiresAt = json.find("expiresAt");
    // Missing, null, fractional and too large values all end in the same error below.
    const auto expiry = expiresAt == json.end() ? std::nullopt : jsonInt64(*expiresAt);
    if (!expiry)
        return fail(ProvisionDecodingError{"the token has no integer member expiresAt"});
    return ProviderToken{token->get<std::string>(), *expiry};
}

Result<ProviderTokenMap, ProvisionDecodingError> providerTokenMapFromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        return fail(ProvisionDecodingError{"the tokens are not an object"});
    ProviderTokenMap tokens;
    for (const auto &[key, value] : json.items()) {
        auto token = providerTokenFromJson(value);
        // One bad token fails the whole map, and the key is put in front, as in "tokens[abc]: the
        // token is not an object".
        if (!token)
            return fail(ProvisionDecodingError{"tokens[" + key + "]: " + token.error().description});
        tokens.emplace(key, std::move(*token));
    }
    return tokens;
}

} // namespace quillo::auth
