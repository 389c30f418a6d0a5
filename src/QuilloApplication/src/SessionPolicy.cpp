/*
 * Assembles a complete session policy from the two watchdog times in the context, with fixed
 * values for finalization and realtime health.
 */
#include "quillo/app/SessionPolicy.h"

#include <chrono>

namespace quillo::app {

SessionPolicy SessionPolicy::fallbackDefaults(const SessionPolicyContext &context)
{
    using namespace std::chrono_literals;
    SessionPolicy policy;
    policy.capture.pushToTalkWatchdog = CaptureWatchdogPolicy::bounded(context.defaultPushToTalkWatchdogMs);
    // Presence is tested, not the number: a stored 0 still goes through bounded(), and only an
    // absent value gives the unlimited watchdog.
    policy.capture.composeWatchdog = context.defaultComposeWatchdogMs
                                         ? CaptureWatchdogPolicy::bounded(*context.defaultComposeWatchdogMs)
                                         : CaptureWatchdogPolicy::unlimited();
    policy.finalization = SessionFinalizationPolicy{15s, 15s, 15s};
    policy.realtimeHealth = RealtimeSessionHealthPolicy::defaults();
    return policy;
}

} // namespace quillo::app
