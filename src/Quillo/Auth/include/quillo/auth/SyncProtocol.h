#pragma once
// The backend deployment's sync protocol: one JSON object per WebSocket text
// frame on <deployment address>/api/<client version>/sync. The client opens
// every socket with Connect, identifies itself with Authenticate, keeps its
// live queries with ModifyQuerySet and runs actions with Action; the server
// answers with Transition (query results, from one state version to the
// next), ActionResponse, AuthError, FatalError and Ping. This file builds the
// client's messages and reads the server's; values inside are in the
// protocol's JSON form (ConvexValue.h) on the wire and plain JSON here. Pure
// functions, any thread.
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/bridge/Result.h"

namespace quillo::auth {

// The client version named in the socket's path.
inline constexpr std::string_view kSyncClientVersion = "1.17.0";

// The sync socket of a deployment address: https becomes wss (http becomes ws,
// for a loopback host only; ws and wss are taken as they are, by the same
// rule) and "/api/<version>/sync" follows the address's own path. Nothing for
// any other address.
std::optional<QUrl> syncSocketURL(const QUrl &deploymentAddress);

// What the client and the server hold: the query-set and identity versions
// and the server's timestamp.
struct SyncStateVersion {
    std::uint64_t querySet = 0;
    std::uint64_t identity = 0;
    std::uint64_t ts = 0;

    friend bool operator==(const SyncStateVersion &, const SyncStateVersion &) = default;
};

// ---- client to server -------------------------------------------------------

nlohmann::json syncConnectMessage(const std::string &sessionId, std::uint64_t connectionCount,
                                  const std::optional<std::string> &lastCloseReason,
                                  std::optional<std::uint64_t> maxObservedTimestamp);
// "User" with the identity token, or "None" without one.
nlohmann::json syncAuthenticateMessage(const std::optional<std::string> &identityToken, std::uint64_t baseVersion);

struct SyncQueryAdd {
    std::uint64_t queryId = 0;
    std::string udfPath;
    nlohmann::json args; // the argument object
};
struct SyncQueryRemove {
    std::uint64_t queryId = 0;
};
using SyncQueryModification = std::variant<SyncQueryAdd, SyncQueryRemove>;

// From `baseVersion` to baseVersion + 1.
nlohmann::json syncModifyQuerySetMessage(std::uint64_t baseVersion,
                                         const std::vector<SyncQueryModification> &modifications);
// `args` is the argument object; it travels as the one element of "args".
nlohmann::json syncActionMessage(std::uint64_t requestId, const std::string &udfPath, const nlohmann::json &args);

// ---- server to client -------------------------------------------------------

struct SyncQueryUpdated {
    std::uint64_t queryId = 0;
    nlohmann::json value;
};
struct SyncQueryFailed {
    std::uint64_t queryId = 0;
    std::string errorMessage;
};
struct SyncQueryRemoved {
    std::uint64_t queryId = 0;
};
using SyncStateModification = std::variant<SyncQueryUpdated, SyncQueryFailed, SyncQueryRemoved>;

struct SyncTransition {
    SyncStateVersion startVersion;
    SyncStateVersion endVersion;
    std::vector<SyncStateModification> modifications;
};
struct SyncActionResponse {
    std::uint64_t requestId = 0;
    bool success = false;
    nlohmann::json result;    // when it succeeded
    std::string errorMessage; // when it failed
};
struct SyncAuthError {
    std::string error;
};
struct SyncFatalError {
    std::string error;
};
struct SyncPing {};
// A message of a type this client has no use for (a mutation's reply, or one
// from a newer server).
struct SyncOtherMessage {
    std::string type;
};
using SyncServerMessage =
    std::variant<SyncTransition, SyncActionResponse, SyncAuthError, SyncFatalError, SyncPing, SyncOtherMessage>;

// Reads one text frame of the server; fails with a description when it is not
// a well-formed message.
Result<SyncServerMessage, std::string> parseSyncServerMessage(std::string_view text);

} // namespace quillo::auth
