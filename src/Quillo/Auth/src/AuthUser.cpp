/*
 * Converts users to and from JSON and reads the session reply that wraps a user. Decoding reports
 * the first problem it meets as an AuthDecodingError, and the session decoder hands a user's error
 * on unchanged.
 */
#include "quillo/auth/AuthUser.h"

namespace quillo::auth {
namespace {

// A missing member and a null one both give an empty optional, while {"email": 5} gives the error
// "the member email is not text".
Result<std::optional<std::string>, AuthDecodingError> optionalText(const nlohmann::json &object, const char *member)
{
    const auto found = object.find(member);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return fail(AuthDecodingError{std::string("the member ") + member + " is not text"});
    return std::optional<std::string>(found->get<std::string>());
}

} // namespace

nlohmann::json toJson(const AuthUser &user)
{
    // The doubled braces make an object with one pair; unset members are left out rather than
    // written as null.
    nlohmann::json json{{"id", user.id}};
    if (user.email)
        json["email"] = *user.email;
    if (user.name)
        json["name"] = *user.name;
    return json;
}

Result<AuthUser, AuthDecodingError> authUserFromJson(const nlohmann::json &json)
{
    // Without this check an array would be reported as lacking an id.
    if (!json.is_object())
        return fail(AuthDecodingError{"the user is not an object"});
    const auto id = json.find("id");
    if (id == json.end() || !id->is_string())
        return fail(AuthDecodingError{"the user has no text member id"});
    auto email = optionalText(json, "email");
    if (!email)
        return fail(email.error());
    auto name = optionalText(json, "name");
    if (!name)
        return fail(name.error());
    return AuthUser{id->get<std::string>(), std::move(*email), std::move(*name)};
}

Result<AuthSession, AuthDecodingError> authSessionFromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        return fail(AuthDecodingError{"the session reply is not an object"});
    const auto user = json.find("user");
    if (user == json.end())
        return fail(AuthDecodingError{"the session reply has no member user"});
    auto decoded = authUserFromJson(*user);
    if (!decoded)
        return fail(decoded.error());
    return AuthSession{std::move(*decoded)};
}

} // namespace quillo::auth
