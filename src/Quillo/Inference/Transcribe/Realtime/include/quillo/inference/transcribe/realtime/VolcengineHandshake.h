#pragma once
// The upgrade request of a Volcengine recognition socket: the credential's
// key headers, the resource id and the connect id. Used by the session
// transport and by the provider's probe. Pure; any thread.
#include <QUrl>

#include <optional>
#include <string>

#include "quillo/inference/transcribe/session/WebSocketTask.h"

namespace quillo::inference::transcribe::realtime {

struct VolcengineHandshake {
    // The value of "X-Api-Resource-Id".
    static constexpr const char *kResourceId = "volc.bigasr.sauc.duration";

    struct Keys {
        std::optional<std::string> appKey;    // "X-Api-App-Key"
        std::optional<std::string> accessKey; // "X-Api-Access-Key"
        friend bool operator==(const Keys &, const Keys &) = default;
    };

    // "app:access" gives both keys (everything after the first colon is the
    // access key; leading colons are skipped); anything that does not split
    // into two non-empty pieces is sent whole as the access key; a missing or
    // empty credential gives neither.
    static Keys splitCredential(const std::optional<std::string> &credential);

    // A new connect id: a random UUID in upper-case canonical form.
    static std::string makeConnectId();

    // The request for `url` (60 s opening limit) with the key headers, the
    // resource id and `connectId`.
    static session::WebSocketRequest makeRequest(const QUrl &url, const std::optional<std::string> &credential,
                                                 const std::string &connectId);

    // Whether the key headers may go to `url`: always over wss, over plain ws
    // only to this machine; true without a credential.
    static bool mayCarryCredential(const QUrl &url, const std::optional<std::string> &credential);
};

} // namespace quillo::inference::transcribe::realtime
