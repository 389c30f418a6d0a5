/*
 * Prepares the web socket request that opens a Volcengine session, carrying the credential,
 * resource id and connect id as headers. makeRequest does not check the address, so a caller has
 * to ask mayCarryCredential first whether the credential may travel over it.
 */
#include "quillo/inference/transcribe/realtime/VolcengineHandshake.h"

#include "quillo/bridge/Uuid.h"

namespace quillo::inference::transcribe::realtime {

VolcengineHandshake::Keys VolcengineHandshake::splitCredential(const std::optional<std::string> &credential)
{
    if (!credential || credential->empty())
        return {};
    const std::string &text = *credential;
    // Leading colons are skipped and the next colon splits: both app:key and :app:key give app and
    // key, while a:b:c gives a and b:c. With no separator, or nothing after it, the whole text
    // becomes the access key, so key: keeps its colon.
    const auto start = text.find_first_not_of(':');
    if (start != std::string::npos) {
        const auto colon = text.find(':', start);
        if (colon != std::string::npos && colon + 1 < text.size())
            return {text.substr(start, colon - start), text.substr(colon + 1)};
    }
    return {std::nullopt, text};
}

std::string VolcengineHandshake::makeConnectId()
{
    return Uuid::random().toString();
}

session::WebSocketRequest VolcengineHandshake::makeRequest(const QUrl &url, const std::optional<std::string> &credential,
                                                           const std::string &connectId)
{
    session::WebSocketRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(60);
    const auto keys = splitCredential(credential);
    if (keys.appKey)
        request.setHeader("X-Api-App-Key", QByteArray::fromStdString(*keys.appKey));
    if (keys.accessKey)
        request.setHeader("X-Api-Access-Key", QByteArray::fromStdString(*keys.accessKey));
    request.setHeader("X-Api-Resource-Id", kResourceId);
    request.setHeader("X-Api-Connect-Id", QByteArray::fromStdString(connectId));
    return request;
}

bool VolcengineHandshake::mayCarryCredential(const QUrl &url, const std::optional<std::string> &credential)
{
    // With no credential there is nothing to protect, so any scheme is accepted.
    if (!credential || credential->empty())
        return true;
    return url.scheme() == QStringLiteral("wss") || session::isLoopbackUrl(url);
}

} // namespace quillo::inference::transcribe::realtime
