/*
 * Converts provider settings to and from JSON, and returns decode problems as a value with an
 * error code, the dotted path of the key and sometimes the rejected text. Decoding runs from the
 * decodeProviderJson specialisations into one decoder per settings type, and these share the
 * helpers for required and optional keys. Each stops at the first problem, so an error names one
 * key even when several are bad. A whole provider is stored flat: id and name sit beside kind and
 * config, and the kind name picks the decoder for config. The toJson overloads write the same
 * layout back.
 */
#include "quillo/bridge/ProviderConfigJson.h"

#include <array>
#include <optional>

namespace quillo {
namespace {

using nlohmann::json;

ProviderDecodeError failure(ProviderJsonError error, std::string path, std::string text = {})
{
    return ProviderDecodeError{error, std::move(path), std::move(text)};
}

// An empty prefix means the top level: "config" and "model" give "config.model", while "" and
// "model" give just "model".
std::string joinPath(std::string_view prefix, std::string_view key)
{
    if (prefix.empty())
        return std::string(key);
    std::string path(prefix);
    path += '.';
    path += key;
    return path;
}

// A required string. Absent is a missing key; null or any other type a mismatch.
Result<std::string, ProviderDecodeError> requiredString(const json &object, std::string_view key, std::string_view prefix)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fail(failure(ProviderJsonError::missingKey, joinPath(prefix, key)));
    if (!it->is_string())
        return fail(failure(ProviderJsonError::typeMismatch, joinPath(prefix, key)));
    return it->get<std::string>();
}

// An optional value: absent or null gives nothing; another type than T fails.
template <class T>
Result<std::optional<T>, ProviderDecodeError> optionalValue(const json &object, std::string_view key, std::string_view prefix)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<T>{};
    // Picked at compile time: bool needs a JSON boolean, and any other T is checked as a string,
    // so a new T needs its own branch here.
    const bool matches = [&] {
        if constexpr (std::is_same_v<T, bool>)
            return it->is_boolean();
        else
            return it->is_string();
    }();
    if (!matches)
        return fail(failure(ProviderJsonError::typeMismatch, joinPath(prefix, key)));
    return std::optional<T>(it->get<T>());
}

// The settings object must be an object; `prefix` names it in error paths.
Result<void, ProviderDecodeError> requireObject(const json &value, std::string_view prefix)
{
    // Must run before any key lookup: find() on a value that is not an object returns end(), which
    // would report a missing key instead of a type mismatch.
    if (!value.is_object())
        return fail(failure(ProviderJsonError::typeMismatch, std::string(prefix.empty() ? "(root)" : prefix)));
    return {};
}

Result<BuiltinProviderConfig, ProviderDecodeError> decodeBuiltin(const json &value, std::string_view prefix)
{
    if (auto ok = requireObject(value, prefix); !ok)
        return fail(ok.error());
    auto model = requiredString(value, "model", prefix);
    if (!model)
        return fail(model.error());
    return BuiltinProviderConfig{std::move(*model)};
}

Result<DashScopeRealtimeProviderConfig, ProviderDecodeError> decodeDashScope(const json &value, std::string_view prefix)
{
    if (auto ok = requireObject(value, prefix); !ok)
        return fail(ok.error());
    auto model = requiredString(value, "model", prefix);
    if (!model)
        return fail(model.error());
    return DashScopeRealtimeProviderConfig{std::move(*model)};
}

Result<OpenAIRealtimeProviderConfig, ProviderDecodeError> decodeOpenAIRealtime(const json &value, std::string_view prefix)
{
    if (auto ok = requireObject(value, prefix); !ok)
        return fail(ok.error());
    auto baseURL = requiredString(value, "baseURL", prefix);
    if (!baseURL)
        return fail(baseURL.error());
    auto model = requiredString(value, "model", prefix);
    if (!model)
        return fail(model.error());
    return OpenAIRealtimeProviderConfig{std::move(*baseURL), std::move(*model)};
}

Result<ChatCompletionASRProviderConfig, ProviderDecodeError> decodeChatCompletionASR(const json &value, std::string_view prefix)
{
    if (auto ok = requireObject(value, prefix); !ok)
        return fail(ok.error());
    auto baseURL = requiredString(value, "baseURL", prefix);
    if (!baseURL)
        return fail(baseURL.error());
    auto model = requiredString(value, "model", prefix);
    if (!model)
        return fail(model.error());
    // The type is checked even though the key may be absent: a string here fails, and only absent
    // or null falls back to the test on baseURL.
    auto supportsITN = optionalValue<bool>(value, "supportsITN", prefix);
    if (!supportsITN)
        return fail(supportsITN.error());
    // Older lists lack the flag; DashScope's endpoint normalises numbers itself.
    const bool itn = supportsITN->value_or(mentionsDashScope(*baseURL));
    // baseURL is moved only here, after the fallback above has read it.
    return ChatCompletionASRProviderConfig{std::move(*baseURL), std::move(*model), itn};
}

Result<OpenAIChatProviderConfig, ProviderDecodeError> decodeOpenAIChat(const json &value, std::string_view prefix)
{
    if (auto ok = requireObject(value, prefix); !ok)
        return fail(ok.error());
    auto baseURL = requiredString(value, "baseURL", prefix);
    if (!baseURL)
        return fail(baseURL.error());
    auto model = requiredString(value, "model", prefix);
    if (!model)
        return fail(model.error());
    // An absent or null key passes through as an empty optional, so the constructor can choose the
    // default from baseURL.
    auto key = optionalValue<std::string>(value, "cloudTokenKey", prefix);
    if (!key)
        return fail(key.error());
    // The constructor applies the token-key rule (blank counts as absent).
    return OpenAIChatProviderConfig(std::move(*baseURL), std::move(*model), std::move(*key));
}

// decodeKind searches this list, so a case left out of it is rejected as unsupportedKind even if
// rawKindName knows it.
constexpr std::array kAllCases = {
    ProviderKind::Case::builtin,    ProviderKind::Case::dashscopeRealtime, ProviderKind::Case::openaiRealtime,
    ProviderKind::Case::chatCompletionASR, ProviderKind::Case::openaiChat, ProviderKind::Case::volcengineRealtime,
};

// Reads "kind" and "config" of `object` (a provider object or a kind object).
Result<ProviderKind, ProviderDecodeError> decodeKind(const json &object)
{
    // Both callers check first that this is an object. The prefix is empty because "kind" sits at
    // the top level.
    auto raw = requiredString(object, "kind", "");
    if (!raw)
        return fail(raw.error());
    std::optional<ProviderKind::Case> matched;
    for (const auto kindCase : kAllCases) {
        if (rawKindName(kindCase) == *raw)
            matched = kindCase;
    }
    // The rejected name travels in the error text, since description() prints it in place of the
    // path.
    if (!matched)
        return fail(failure(ProviderJsonError::unsupportedKind, "kind", std::move(*raw)));

    // Has to come before the config lookup below, which would fail this kind with missingKey.
    if (*matched == ProviderKind::Case::volcengineRealtime)
        return ProviderKind(VolcengineRealtimeProviderConfig{}); // "config" is optional and ignored

    // A null config is found here and fails later in requireObject as a type mismatch, not as a
    // missing key.
    const auto config = object.find("config");
    if (config == object.end())
        return fail(failure(ProviderJsonError::missingKey, "config"));
    // Turns the result of any settings decoder into a ProviderKind result: an error is passed on
    // as it is, and the settings are moved into the kind.
    const auto lift = [](auto decoded) -> Result<ProviderKind, ProviderDecodeError> {
        if (!decoded)
            return fail(decoded.error());
        return ProviderKind(std::move(*decoded));
    };
    switch (*matched) {
    case ProviderKind::Case::builtin:
        return lift(decodeBuiltin(*config, "config"));
    case ProviderKind::Case::dashscopeRealtime:
        return lift(decodeDashScope(*config, "config"));
    case ProviderKind::Case::openaiRealtime:
        return lift(decodeOpenAIRealtime(*config, "config"));
    case ProviderKind::Case::chatCompletionASR:
        return lift(decodeChatCompletionASR(*config, "config"));
    case ProviderKind::Case::openaiChat:
        return lift(decodeOpenAIChat(*config, "config"));
    case ProviderKind::Case::volcengineRealtime:
        break;
    }
    return ProviderKind(VolcengineRealtimeProviderConfig{});
}

} // namespace

std::string_view describe(ProviderJsonError error)
{
    switch (error) {
    case ProviderJsonError::missingKey:
        return "A required key of the provider configuration is missing.";
    case ProviderJsonError::typeMismatch:
        return "A key of the provider configuration holds a value of the wrong type.";
    case ProviderJsonError::invalidUUID:
        return "The provider identifier is not a valid UUID.";
    case ProviderJsonError::unsupportedKind:
        return "The provider kind is not supported.";
    case ProviderJsonError::unknownProviderType:
        return "The provider type is neither transcribe nor chat.";
    }
    return "The provider configuration cannot be read.";
}

std::string ProviderDecodeError::description() const
{
    // The raw kind name says more than its path, which decodeKind sets to "kind".
    if (error == ProviderJsonError::unsupportedKind)
        return "Unsupported provider kind: " + text;
    // For example, missingKey at config.model gives the sentence from describe() followed by (key
    // "config.model"). The rejected text of an invalidUUID error stays in the error but is not
    // printed.
    std::string out(describe(error));
    out += " (key \"";
    out += codingPath;
    out += "\")";
    return out;
}

json toJson(const BuiltinProviderConfig &config)
{
    // The outer braces hold a list of key and value pairs, which nlohmann::json turns into an
    // object rather than an array.
    return json{{"model", config.model}};
}

json toJson(const DashScopeRealtimeProviderConfig &config)
{
    return json{{"model", config.model}};
}

json toJson(const OpenAIRealtimeProviderConfig &config)
{
    return json{{"baseURL", config.baseURL}, {"model", config.model}};
}

json toJson(const ChatCompletionASRProviderConfig &config)
{
    // supportsITN is written even when it was derived from baseURL, so a later decode reads the
    // stored flag instead of deriving it again.
    return json{{"baseURL", config.baseURL}, {"model", config.model}, {"supportsITN", config.supportsITN}};
}

json toJson(const OpenAIChatProviderConfig &config)
{
    // A config built without a key writes the default its constructor chose, so the key becomes
    // explicit once saved.
    return json{{"baseURL", config.baseURL}, {"model", config.model}, {"cloudTokenKey", config.cloudTokenKey}};
}

json toJson(const VolcengineRealtimeProviderConfig &)
{
    // Writes {} rather than null, so "config" stays an object for this kind too.
    return json::object();
}

json toJson(AIProviderType type)
{
    return json(std::string(rawValue(type)));
}

json toJson(const ProviderKind &kind)
{
    json object = json::object();
    object["kind"] = std::string(kind.rawKind());
    // The visit picks the overload for the settings held, so each settings type needs its own
    // toJson.
    object["config"] = std::visit([](const auto &config) { return toJson(config); }, kind.value());
    return object;
}

json toJson(const AIProviderConfig &config)
{
    // Starts from the kind's object and adds to it, so all four keys end up at one level, which is
    // where decodeProviderJson reads them.
    json object = toJson(config.kind);
    object["id"] = config.id.toString();
    object["name"] = config.name;
    return object;
}

template <>
Result<AIProviderConfig, ProviderDecodeError> decodeProviderJson<AIProviderConfig>(const json &value)
{
    if (auto ok = requireObject(value, ""); !ok)
        return fail(ok.error());
    auto idText = requiredString(value, "id", "");
    if (!idText)
        return fail(idText.error());
    // A string that is present but not a UUID gets its own error code, with the rejected text
    // attached.
    const auto id = Uuid::parse(*idText);
    if (!id)
        return fail(failure(ProviderJsonError::invalidUUID, "id", std::move(*idText)));
    auto name = requiredString(value, "name", "");
    if (!name)
        return fail(name.error());
    // Comes last, so a bad id or name is reported before anything wrong in the kind.
    auto kind = decodeKind(value);
    if (!kind)
        return fail(kind.error());
    return AIProviderConfig{*id, std::move(*name), std::move(*kind)};
}

template <>
Result<ProviderKind, ProviderDecodeError> decodeProviderJson<ProviderKind>(const json &value)
{
    if (auto ok = requireObject(value, ""); !ok)
        return fail(ok.error());
    return decodeKind(value);
}

template <>
Result<BuiltinProviderConfig, ProviderDecodeError> decodeProviderJson<BuiltinProviderConfig>(const json &value)
{
    // The empty prefix marks value as the root, so error paths have no "config." in front.
    return decodeBuiltin(value, "");
}

template <>
Result<DashScopeRealtimeProviderConfig, ProviderDecodeError> decodeProviderJson<DashScopeRealtimeProviderConfig>(const json &value)
{
    return decodeDashScope(value, "");
}

template <>
Result<OpenAIRealtimeProviderConfig, ProviderDecodeError> decodeProviderJson<OpenAIRealtimeProviderConfig>(const json &value)
{
    return decodeOpenAIRealtime(value, "");
}

template <>
Result<ChatCompletionASRProviderConfig, ProviderDecodeError> decodeProviderJson<ChatCompletionASRProviderConfig>(const json &value)
{
    return decodeChatCompletionASR(value, "");
}

template <>
Result<OpenAIChatProviderConfig, ProviderDecodeError> decodeProviderJson<OpenAIChatProviderConfig>(const json &value)
{
    return decodeOpenAIChat(value, "");
}

template <>
Result<VolcengineRealtimeProviderConfig, ProviderDecodeError> decodeProviderJson<VolcengineRealtimeProviderConfig>(const json &value)
{
    // The content is not read: any object decodes, even one with unknown keys, while anything else
    // is a type mismatch.
    if (auto ok = requireObject(value, ""); !ok)
        return fail(ok.error());
    return VolcengineRealtimeProviderConfig{};
}

template <>
Result<AIProviderType, ProviderDecodeError> decodeProviderJson<AIProviderType>(const json &value)
{
    // A bare string has no key to name, so both errors use "(root)" as the path.
    if (!value.is_string())
        return fail(failure(ProviderJsonError::typeMismatch, "(root)"));
    const auto raw = value.get<std::string>();
    if (const auto type = aiProviderTypeFromRawValue(raw))
        return *type;
    return fail(failure(ProviderJsonError::unknownProviderType, "(root)", raw));
}

} // namespace quillo
