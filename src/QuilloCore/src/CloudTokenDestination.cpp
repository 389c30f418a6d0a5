/*
 * Decides whether a cloud token may be sent to a URL, by comparing the URL's host with a fixed
 * list chosen by the token's key. cloudTokenMayTravelTo first turns away URLs that are invalid,
 * lack a host or carry user info, then accepts loopback with or without TLS, and otherwise demands
 * TLS and a listed host. An unknown key gets an empty list, so its token can go to loopback only.
 */
#include "quillo/core/CloudTokenDestination.h"

#include <QHostAddress>

#include <array>

namespace quillo::core {
namespace {

constexpr std::array<std::string_view, 2> kDashScopeHosts = {"dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com"};
constexpr std::array<std::string_view, 1> kOpenAIHosts = {"api.openai.com"};
constexpr std::array<std::string_view, 1> kVolcengineHosts = {"openspeech.bytedance.com"};

} // namespace

std::span<const std::string_view> cloudTokenHosts(std::string_view tokenKey)
{
    // The chat-completion recogniser's token is one of DashScope's.
    if (tokenKey == "dashscope" || tokenKey == "chatcompletion")
        return kDashScopeHosts;
    if (tokenKey == "openai" || tokenKey == "openai_chat")
        return kOpenAIHosts;
    if (tokenKey == "volcengine")
        return kVolcengineHosts;
    return {};
}

bool isLoopbackAddress(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool cloudTokenMayTravelTo(std::string_view tokenKey, const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QStringLiteral("https") || scheme == QStringLiteral("wss");
    const bool plain = scheme == QStringLiteral("http") || scheme == QStringLiteral("ws");
    if (isLoopbackAddress(url))
        return secure || plain;
    if (!secure)
        return false;
    // The whole host must match: eu.api.openai.com is refused for the key "openai".
    const QString host = url.host().toLower();
    for (const auto allowed : cloudTokenHosts(tokenKey))
        if (host == QLatin1String(allowed.data(), qsizetype(allowed.size())))
            return true;
    return false;
}

} // namespace quillo::core
