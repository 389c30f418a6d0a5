#pragma once
// The JSON object form of provider configurations, the element of the stored
// provider list. One provider is one flat object: "id" (upper-case UUID text),
// "name", "kind" (the raw kind name) and "config" (the kind's settings, every
// key written). Reading is strict about the keys it knows (required keys, JSON
// types, the exact raw kind names) and ignores the keys it does not know.
// Encoding never fails. Pure; any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/Result.h"

namespace quillo {

enum class ProviderJsonError {
    missingKey,      // a required key is absent
    typeMismatch,    // a key holds another JSON type (null counts as another type for required keys)
    invalidUUID,     // "id" is not a UUID text
    unsupportedKind, // "kind" is not one of the six raw kind names
    unknownProviderType, // a provider type other than "transcribe" or "chat"
};
std::string_view describe(ProviderJsonError error);

struct ProviderDecodeError {
    ProviderJsonError error;
    std::string codingPath; // the key where reading stopped, e.g. "config.model"
    std::string text;       // the text read, for unsupportedKind

    // "Unsupported provider kind: <text>" for an unsupported kind; otherwise
    // the fixed sentence followed by the key.
    std::string description() const;
    friend bool operator==(const ProviderDecodeError &, const ProviderDecodeError &) = default;
};

nlohmann::json toJson(const AIProviderConfig &config);
// A kind on its own: the object with just "kind" and "config".
nlohmann::json toJson(const ProviderKind &kind);
nlohmann::json toJson(const BuiltinProviderConfig &config);
nlohmann::json toJson(const DashScopeRealtimeProviderConfig &config);
nlohmann::json toJson(const OpenAIRealtimeProviderConfig &config);
nlohmann::json toJson(const ChatCompletionASRProviderConfig &config);
nlohmann::json toJson(const OpenAIChatProviderConfig &config);
nlohmann::json toJson(const VolcengineRealtimeProviderConfig &config);
nlohmann::json toJson(AIProviderType type); // its raw text

// Decodes one value of T from its JSON form. T is AIProviderConfig,
// ProviderKind, one of the six settings records, or AIProviderType.
template <class T>
Result<T, ProviderDecodeError> decodeProviderJson(const nlohmann::json &json);

template <>
Result<AIProviderConfig, ProviderDecodeError> decodeProviderJson<AIProviderConfig>(const nlohmann::json &json);
template <>
Result<ProviderKind, ProviderDecodeError> decodeProviderJson<ProviderKind>(const nlohmann::json &json);
template <>
Result<BuiltinProviderConfig, ProviderDecodeError> decodeProviderJson<BuiltinProviderConfig>(const nlohmann::json &json);
template <>
Result<DashScopeRealtimeProviderConfig, ProviderDecodeError>
decodeProviderJson<DashScopeRealtimeProviderConfig>(const nlohmann::json &json);
template <>
Result<OpenAIRealtimeProviderConfig, ProviderDecodeError> decodeProviderJson<OpenAIRealtimeProviderConfig>(const nlohmann::json &json);
template <>
Result<ChatCompletionASRProviderConfig, ProviderDecodeError>
decodeProviderJson<ChatCompletionASRProviderConfig>(const nlohmann::json &json);
template <>
Result<OpenAIChatProviderConfig, ProviderDecodeError> decodeProviderJson<OpenAIChatProviderConfig>(const nlohmann::json &json);
template <>
Result<VolcengineRealtimeProviderConfig, ProviderDecodeError>
decodeProviderJson<VolcengineRealtimeProviderConfig>(const nlohmann::json &json);
template <>
Result<AIProviderType, ProviderDecodeError> decodeProviderJson<AIProviderType>(const nlohmann::json &json);

} // namespace quillo
