/*
 * Maps provider kinds and related enums to their written names, and derives what follows from a
 * kind: its type, cache signature and capabilities. The rawValue and rawKindName switches hold the
 * spellings, and the reverse lookups compare against them, so both directions agree. An
 * openai_chat config settles its token key when it is constructed, and capabilities() later hands
 * that key on. Changing a spelling makes JSON already written with it fail to decode.
 */
#include "quillo/bridge/ProviderKind.h"

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo {

std::string_view rawValue(AIProviderType type)
{
    switch (type) {
    case AIProviderType::transcribe:
        return "transcribe";
    case AIProviderType::chat:
        return "chat";
    }
    // For a value outside the listed cases; the switch has no default, so compilers can warn about
    // a case that is not handled.
    return "transcribe";
}

std::optional<AIProviderType> aiProviderTypeFromRawValue(std::string_view raw)
{
    // A new enum value must be added to this list too, or its name is not recognised. The
    // comparison is exact, so "Chat" gives nothing.
    for (const auto type : {AIProviderType::transcribe, AIProviderType::chat}) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

std::string_view rawValue(ProviderExecutionDomain domain)
{
    switch (domain) {
    case ProviderExecutionDomain::onDevice:
        return "onDevice";
    case ProviderExecutionDomain::cloud:
        return "cloud";
    }
    return "cloud";
}

std::optional<ProviderExecutionDomain> providerExecutionDomainFromRawValue(std::string_view raw)
{
    for (const auto domain : {ProviderExecutionDomain::onDevice, ProviderExecutionDomain::cloud}) {
        if (rawValue(domain) == raw)
            return domain;
    }
    return std::nullopt;
}

bool mentionsDashScope(std::string_view text)
{
    // ASCII lower-casing is enough: no other character lower-cases to one of
    // the letters of "dashscope".
    return ascii::lowered(text).find("dashscope") != std::string::npos;
}

std::string OpenAIChatProviderConfig::normalizedCloudTokenKey(std::string_view baseURL, const std::optional<std::string> &key)
{
    if (key) {
        // Trimmed before the test, so " abc " gives "abc" and a key of spaces only counts as
        // absent.
        auto trimmedKey = unicode::trimmed(*key);
        if (!trimmedKey.empty())
            return trimmedKey;
    }
    // "dashscope" is also what capabilities() reports for the dashscope_realtime kind, so both
    // name the same token.
    return mentionsDashScope(baseURL) ? "dashscope" : "openai_chat";
}

// baseURL in the last initialiser is the member, not the moved-from parameter, so the class must
// declare baseURL before cloudTokenKey: members are initialised in declaration order.
OpenAIChatProviderConfig::OpenAIChatProviderConfig(std::string baseURL_, std::string model_, std::optional<std::string> cloudTokenKey_)
    : baseURL(std::move(baseURL_)), model(std::move(model_)), cloudTokenKey(normalizedCloudTokenKey(baseURL, cloudTokenKey_))
{
}

std::string_view rawKindName(ProviderKind::Case kindCase)
{
    switch (kindCase) {
    case ProviderKind::Case::builtin:
        return "builtin";
    case ProviderKind::Case::dashscopeRealtime:
        return "dashscope_realtime";
    case ProviderKind::Case::openaiRealtime:
        return "openai_realtime";
    case ProviderKind::Case::chatCompletionASR:
        return "chat_completion_asr";
    case ProviderKind::Case::openaiChat:
        return "openai_chat";
    case ProviderKind::Case::volcengineRealtime:
        return "volcengine_realtime";
    }
    return "builtin";
}

std::string_view ProviderKind::rawKind() const
{
    return rawKindName(kindCase());
}

// Joins the kind name and its settings: a builtin kind with model m1 gives "builtin|model:m1". A
// setting that should tell two cached entries apart has to be added here.
std::string ProviderKind::cacheSignature() const
{
    std::string out(rawKind());
    const auto field = [&out](std::string_view name, std::string_view value) {
        out += '|';
        out += name;
        out += ':';
        out += value;
    };
    // std::get throws std::bad_variant_access when the held type differs, so each case must name
    // the type kindCase() reports for it.
    switch (kindCase()) {
    case Case::builtin:
        field("model", std::get<BuiltinProviderConfig>(m_value).model);
        break;
    case Case::dashscopeRealtime:
        field("model", std::get<DashScopeRealtimeProviderConfig>(m_value).model);
        break;
    case Case::openaiRealtime: {
        const auto &config = std::get<OpenAIRealtimeProviderConfig>(m_value);
        field("baseURL", config.baseURL);
        field("model", config.model);
        break;
    }
    case Case::chatCompletionASR: {
        const auto &config = std::get<ChatCompletionASRProviderConfig>(m_value);
        field("baseURL", config.baseURL);
        field("model", config.model);
        field("supports_itn", config.supportsITN ? "true" : "false");
        break;
    }
    case Case::openaiChat: {
        const auto &config = std::get<OpenAIChatProviderConfig>(m_value);
        field("baseURL", config.baseURL);
        field("model", config.model);
        field("token_key", config.cloudTokenKey);
        break;
    }
    case Case::volcengineRealtime:
        break;
    }
    return out;
}

AIProviderType ProviderKind::providerType() const
{
    // Any kind other than openaiChat, including one added later, counts as transcribe.
    return kindCase() == Case::openaiChat ? AIProviderType::chat : AIProviderType::transcribe;
}

ProviderCapabilities ProviderKind::capabilities() const
{
    // Cloud kinds share these values and differ only in token key and applied processing.
    const auto cloud = [](std::string tokenKey, AppliedProcessing processing = {}) {
        return ProviderCapabilities{ProviderExecutionDomain::cloud, true, true, std::move(tokenKey), processing, false};
    };
    switch (kindCase()) {
    case Case::builtin:
        return ProviderCapabilities{ProviderExecutionDomain::onDevice, false, false, std::nullopt, {}, true};
    case Case::dashscopeRealtime:
        return cloud("dashscope");
    case Case::openaiRealtime:
        return cloud("openai");
    case Case::chatCompletionASR: {
        const bool itn = std::get<ChatCompletionASRProviderConfig>(m_value).supportsITN;
        return cloud("chatcompletion", itn ? AppliedProcessing::itn : AppliedProcessing{});
    }
    case Case::openaiChat:
        return cloud(std::get<OpenAIChatProviderConfig>(m_value).cloudTokenKey);
    case Case::volcengineRealtime:
        return cloud("volcengine", AppliedProcessing::itn);
    }
    return cloud("");
}

} // namespace quillo
