#pragma once

// The live cloud-token backend client. Each request decides anew how it
// identifies itself: with a stored session token as the signed-in user (the
// backend connection signs in with an identity token exchanged for the
// session at the authentication server), otherwise anonymously with the
// machine identifier. fetchTokens() runs the action "tokens:heartbeat";
// connect() subscribes to "tokens:current" and reports each value and each
// change of the connection's state. The deployment address must be https
// (plain http for loopback only), or every request fails as not configured.
// Log lines ("[ConvexTokenFetcher] ...") carry lengths, never a token.
//
// A request in flight holds its backend connection itself (shared
// ownership). disconnect() ends the subscription and lets both connections
// go: one that no request holds closes at once, and an identity-token
// exchange it was running for a reconnection is cancelled; one that a
// request still runs on closes when that request has finished. The next
// request opens new ones.
//
// Main thread (its event loop runs the connections).

#include <QNetworkAccessManager>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillo/auth/BackendClient.h"
#include "quillo/auth/CloudTokenFetching.h"
#include "quillo/auth/CloudTokenStreaming.h"
#include "quillo/auth/HubTokenExchange.h"

namespace quillo::auth {

struct ConvexTokenFetcherOptions {
    QUrl deploymentURL;
    QNetworkAccessManager *network = nullptr; // for the identity-token exchange
    std::function<std::optional<std::string>()> getSessionToken;
    std::function<std::optional<std::string>()> getMachineID;
    std::function<std::optional<QUrl>()> getAuthBaseURL;
    std::string authBasePath = "/api/auth";
    async::Clock *clock = nullptr;
    async::Duration reconnectDelay = std::chrono::seconds(1);
    async::Duration idleTimeout = std::chrono::seconds(60);
    AuthLogSink log;
};

class ConvexTokenFetcher final : public CloudTokenFetching, public CloudTokenStreaming {
public:
    static constexpr std::string_view kSessionInvalidMessage = "Session is invalid or expired. Please sign in again.";

    explicit ConvexTokenFetcher(ConvexTokenFetcherOptions options);
    ~ConvexTokenFetcher() override;

    QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
    fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel) override;
    QCoro::Task<Result<void, CloudTokenFetchError>> connect(EventCallback onEvent, FailureCallback onFailure,
                                                           async::CancellationToken cancel) override;
    QCoro::Task<void> disconnect() override;

    // How a request identifies itself: {"expectSignedIn": true} or
    // {"machineId": id}, and "reason" when one is given.
    struct Mode {
        std::optional<std::string> sessionToken; // present: signed in
        std::string machineID;
        nlohmann::json args(std::optional<CloudTokenFetchReason> reason) const;
    };

private:
    Result<Mode, CloudTokenFetchError> chooseMode() const;
    QCoro::Task<Result<std::shared_ptr<BackendClient>, CloudTokenFetchError>> client(const Mode &mode,
                                                                                     async::CancellationToken cancel);
    void endSubscription();
    void log(const std::string &line) const;

    ConvexTokenFetcherOptions m_options;
    std::shared_ptr<BackendClient> m_authenticatedClient;
    std::shared_ptr<BackendClient> m_anonymousClient;
    // Counts disconnect() calls: a request that resumes after one no longer
    // uses the connection it had.
    std::uint64_t m_generation = 0;
    std::shared_ptr<BackendClient> m_subscribedClient;
    std::optional<BackendClient::SubscriptionId> m_observation;
    std::optional<std::uint64_t> m_stateObservation;
};

} // namespace quillo::auth
