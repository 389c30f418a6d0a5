/*
 * Works out whether the chosen AI provider can be used, from the provider's needs, the progress of
 * the cloud bootstrap and the state of the cloud token. project settles the cases that need no
 * cloud token and passes the rest to projectFromBootstrap, which turns to projectFromState only
 * while the bootstrap is idle. The functions change nothing and keep no state. A snapshot supplied
 * by the caller fills in where most of the states have none of their own.
 */
#include "quillo/auth/CloudProviderAccessProjector.h"

#include "quillo/bridge/Overloaded.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::auth {
namespace {

using app::CloudAccessBootstrapIssue;
using app::CloudAccessBootstrapOutcome;
using app::CloudAccessBootstrapState;
using app::CloudAccessSnapshot;
using app::CloudAccessState;
using app::CloudProviderAccessState;
using Snapshot = std::optional<CloudAccessSnapshot>;

// The state's own snapshot wins as a whole; the two are never merged field by field.
Snapshot orFallback(const Snapshot &own, const Snapshot &fallback)
{
    return own ? own : fallback;
}

// No key, no stored token and a blank token all count as unusable, so a token of spaces does not
// open access.
bool hasUsableToken(const ProviderCapabilities &capabilities, const CloudTokenLookup &tokens)
{
    if (!capabilities.cloudTokenKey)
        return false;
    const auto token = tokens.get(*capabilities.cloudTokenKey);
    return token && !unicode::isBlank(*token);
}

} // namespace

// No provider gives no state at all, which differs from an unavailable one. A provider that needs
// no cloud token is available whatever the bootstrap and token states say.
std::optional<CloudProviderAccessState> CloudProviderAccessProjector::project(
    const std::optional<AIProviderConfig> &provider, const CloudAccessState &cloudTokenState,
    const CloudAccessBootstrapState &cloudBootstrapState, const Snapshot &fallbackSnapshot,
    const CloudTokenLookup &tokens)
{
    if (!provider)
        return std::nullopt;
    const auto capabilities = provider->capabilities();
    if (!capabilities.requiresCloudToken)
        return CloudProviderAccessState::available(fallbackSnapshot);
    return projectFromBootstrap(hasUsableToken(capabilities, tokens), cloudTokenState, cloudBootstrapState,
                                fallbackSnapshot);
}

// A bootstrap that is running or completed decides alone, and the token state is not consulted.
// For example, a completed success with an expired token state is still available if a usable
// token is found.
CloudProviderAccessState CloudProviderAccessProjector::projectFromBootstrap(
    bool usable, const CloudAccessState &cloudTokenState, const CloudAccessBootstrapState &cloudBootstrapState,
    const Snapshot &fallbackSnapshot)
{
    return std::visit(
        Overloaded{
            [&](const CloudAccessBootstrapState::Completed &completed) {
                return std::visit(
                    Overloaded{
                        [&](const CloudAccessBootstrapOutcome::Success &success) {
                            const auto snapshot = orFallback(success.snapshot, fallbackSnapshot);
                            // Success alone is not enough: without a usable token the result is
                            // unavailable with missingToken, though the snapshot is still passed
                            // along.
                            return usable ? CloudProviderAccessState::available(snapshot)
                                          : CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken,
                                                                                  snapshot);
                        },
                        [&](const CloudAccessBootstrapOutcome::Degraded &degraded) {
                            // A degraded outcome is unavailable even when a usable token exists,
                            // and it keeps its own issue.
                            return CloudProviderAccessState::unavailable(
                                degraded.issue, orFallback(degraded.snapshot, fallbackSnapshot));
                        },
                        [&](const CloudAccessBootstrapOutcome::Blocked &blocked) {
                            return CloudProviderAccessState::blocked(blocked.reason,
                                                                     orFallback(blocked.snapshot, fallbackSnapshot));
                        },
                    },
                    completed.outcome.value());
            },
            [](const CloudAccessBootstrapState::Bootstrapping &) { return CloudProviderAccessState::preparing(); },
            [&](const CloudAccessBootstrapState::Idle &) {
                return projectFromState(usable, cloudTokenState, fallbackSnapshot);
            },
        },
        cloudBootstrapState.value());
}

// Used while the bootstrap is idle. Only the ready state looks at whether a token is usable; the
// others give the same result either way.
CloudProviderAccessState CloudProviderAccessProjector::projectFromState(bool hasUsableCloudToken,
                                                                        const CloudAccessState &cloudTokenState,
                                                                        const Snapshot &fallbackSnapshot)
{
    return std::visit(
        Overloaded{
            [&](const CloudAccessState::Ready &ready) {
                // The ready state passes on its own snapshot and never takes the fallback.
                return hasUsableCloudToken
                           ? CloudProviderAccessState::available(ready.snapshot)
                           : CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken, ready.snapshot);
            },
            [&](const CloudAccessState::Blocked &blocked) {
                return CloudProviderAccessState::blocked(blocked.reason, orFallback(blocked.snapshot, fallbackSnapshot));
            },
            [&](const CloudAccessState::Unavailable &unavailable) {
                return CloudProviderAccessState::unavailable(unavailable.issue,
                                                             orFallback(unavailable.snapshot, fallbackSnapshot));
            },
            [&](const CloudAccessState::Expired &expired) {
                // An expired state is reported as missingToken even if a token that is not blank
                // is still stored, because the lookup checks only the text and not its age.
                return CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken,
                                                             orFallback(expired.snapshot, fallbackSnapshot));
            },
            [](const CloudAccessState::Idle &) { return CloudProviderAccessState::preparing(); },
        },
        cloudTokenState.value());
}

} // namespace quillo::auth
