#pragma once
// The kind of a configured provider, with that kind's settings. Settings are
// stored verbatim (addresses and model names are not parsed, trimmed or
// checked); a configuration never holds a credential.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillo/bridge/ProviderCapabilities.h"

namespace quillo {

struct BuiltinProviderConfig {
    std::string model; // identifier of the on-device model package
    friend bool operator==(const BuiltinProviderConfig &, const BuiltinProviderConfig &) = default;
};

struct DashScopeRealtimeProviderConfig {
    std::string model;
    friend bool operator==(const DashScopeRealtimeProviderConfig &, const DashScopeRealtimeProviderConfig &) = default;
};

struct OpenAIRealtimeProviderConfig {
    std::string baseURL; // WebSocket base address of the realtime service
    std::string model;
    friend bool operator==(const OpenAIRealtimeProviderConfig &, const OpenAIRealtimeProviderConfig &) = default;
};

struct ChatCompletionASRProviderConfig {
    std::string baseURL; // chat-completion endpoint that accepts audio
    std::string model;
    bool supportsITN = false; // the service already returns normalised text
    friend bool operator==(const ChatCompletionASRProviderConfig &, const ChatCompletionASRProviderConfig &) = default;
};

struct OpenAIChatProviderConfig {
    // The key follows the token-key rule: a given key, trimmed, unless blank;
    // otherwise "dashscope" when the address mentions DashScope (any case),
    // else "openai_chat". So a built record never has an empty key.
    OpenAIChatProviderConfig(std::string baseURL, std::string model, std::optional<std::string> cloudTokenKey = std::nullopt);

    std::string baseURL; // chat-completion endpoint used to rewrite text
    std::string model;
    std::string cloudTokenKey; // assigning it later stores the new text unchanged

    // The token-key rule on its own.
    static std::string normalizedCloudTokenKey(std::string_view baseURL, const std::optional<std::string> &key);

    friend bool operator==(const OpenAIChatProviderConfig &, const OpenAIChatProviderConfig &) = default;
};

struct VolcengineRealtimeProviderConfig {
    friend bool operator==(const VolcengineRealtimeProviderConfig &, const VolcengineRealtimeProviderConfig &) = default;
};

// True when `text`, lower-cased, contains "dashscope".
bool mentionsDashScope(std::string_view text);

class ProviderKind {
public:
    // The cases, in declaration order; the variant's alternatives follow it.
    enum class Case { builtin, dashscopeRealtime, openaiRealtime, chatCompletionASR, openaiChat, volcengineRealtime };
    using Value = std::variant<BuiltinProviderConfig, DashScopeRealtimeProviderConfig, OpenAIRealtimeProviderConfig,
                               ChatCompletionASRProviderConfig, OpenAIChatProviderConfig, VolcengineRealtimeProviderConfig>;

    ProviderKind(BuiltinProviderConfig config) : m_value(std::move(config)) {}
    ProviderKind(DashScopeRealtimeProviderConfig config) : m_value(std::move(config)) {}
    ProviderKind(OpenAIRealtimeProviderConfig config) : m_value(std::move(config)) {}
    ProviderKind(ChatCompletionASRProviderConfig config) : m_value(std::move(config)) {}
    ProviderKind(OpenAIChatProviderConfig config) : m_value(std::move(config)) {}
    ProviderKind(VolcengineRealtimeProviderConfig config) : m_value(config) {}

    Case kindCase() const { return static_cast<Case>(m_value.index()); }
    const Value &value() const { return m_value; }
    Value &value() { return m_value; }

    // By the fixed table: only `builtin` runs on the device, needs no token and
    // may be cached; Volcengine always, and a chat-completion recogniser when
    // configured so, return normalised text.
    ProviderCapabilities capabilities() const;
    // `chat` for openaiChat, `transcribe` for every other kind.
    AIProviderType providerType() const;
    // "builtin", "dashscope_realtime", "openai_realtime", "chat_completion_asr",
    // "openai_chat", "volcengine_realtime".
    std::string_view rawKind() const;
    // The settings a built recogniser depends on, as one text: the raw kind
    // name, then "|field:value" per setting with values exactly as stored
    // ("volcengine_realtime" alone). The provider cache key includes it.
    std::string cacheSignature() const;

    // Default realtime endpoints.
    static constexpr std::string_view dashScopeRealtimeBaseURL = "wss://dashscope.aliyuncs.com";
    static constexpr std::string_view volcengineRealtimeBaseURL = "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel";

    AppliedProcessing supportedProcessing() const { return capabilities().supportedProcessing; }
    bool requiresAPIKey() const { return capabilities().requiresAPIKey; }
    bool shouldCacheInstance() const { return capabilities().shouldCacheInstance; }
    std::optional<std::string> cloudTokenKey() const { return capabilities().cloudTokenKey; }
    bool needsCloudToken() const { return capabilities().requiresCloudToken; }
    bool isBuiltin() const { return capabilities().executionDomain == ProviderExecutionDomain::onDevice; }

    friend bool operator==(const ProviderKind &, const ProviderKind &) = default;

private:
    Value m_value;
};

std::string_view rawKindName(ProviderKind::Case kindCase);

} // namespace quillo
