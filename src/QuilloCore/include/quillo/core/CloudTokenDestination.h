#pragma once
// Where the account's cloud tokens may be sent. Each token key belongs to the
// service that issued it: a token travels only over https (wss for realtime
// sockets) and only to that service's hosts. Plain http and ws, and any host,
// are allowed only to this machine's own loopback address. A provider whose
// address is elsewhere gets no token at all. Pure; any thread.
#include <QUrl>

#include <span>
#include <string_view>

namespace quillo::core {

// The hosts the token under `tokenKey` ("dashscope", "chatcompletion",
// "openai", "openai_chat", "volcengine") belongs to; none for any other key.
std::span<const std::string_view> cloudTokenHosts(std::string_view tokenKey);

// Whether `url` names this machine's loopback interface ("localhost" or a
// loopback address).
bool isLoopbackAddress(const QUrl &url);

// Whether the token under `tokenKey` may be sent to `url`: an https or wss
// address at one of the key's hosts, or any http, https, ws or wss address
// on the loopback interface.
bool cloudTokenMayTravelTo(std::string_view tokenKey, const QUrl &url);

} // namespace quillo::core
