/*
 * Copies the provider, the source and the timing limits out of a SessionPolicy, then derives a
 * short ID from them. The ID is a hash of descriptor(), so two policies with the same descriptor
 * text get the same ID.
 */
#include "quillo/app/FrozenSessionPolicy.h"

#include <chrono>
#include <string>
#include <utility>

#include "quillo/bridge/Sha256.h"

namespace quillo::app {
namespace {

// Whole milliseconds, truncated toward zero.
std::string millis(std::chrono::nanoseconds duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

} // namespace

FrozenSessionPolicy::FrozenSessionPolicy(std::string providerIdentifier_, SessionPolicySource source_,
                                         const SessionPolicy &policy)
    : providerIdentifier(std::move(providerIdentifier_)),
      source(source_),
      capture(policy.capture),
      finalization(policy.finalization),
      realtimeHealth(policy.realtimeHealth)
{
    // Set in the body because descriptor() reads the other fields, which must be initialised
    // first.
    policyID = shortSHA256(descriptor(), 6);
}

std::string FrozenSessionPolicy::descriptor() const
{
    // This text is the hash input, so changing a key, the order or a unit changes the resulting
    // IDs.
    const auto compose = capture.composeWatchdogMs();
    std::string text = "provider=" + providerIdentifier;
    text += "|source=" + std::string(rawValue(source));
    text += "|ptt_watchdog=" + std::to_string(capture.pushToTalkWatchdogMs());
    // A missing compose watchdog is written as "unlimited", which keeps it distinct from a limit
    // of 0.
    text += "|compose_watchdog=" + (compose ? std::to_string(*compose) : std::string("unlimited"));
    text += "|ptt_finalization_ms=" + millis(finalization.pushToTalkTimeout);
    text += "|compose_finalization_ms=" + millis(finalization.composeTimeout);
    text += "|provider_finalization_ms=" + millis(finalization.providerStreamingTimeout);
    text += "|connect_timeout_ms=" + millis(realtimeHealth.connectTimeout);
    text += "|connect_retries=" + std::to_string(realtimeHealth.maxConnectRetries);
    return text;
}

} // namespace quillo::app
