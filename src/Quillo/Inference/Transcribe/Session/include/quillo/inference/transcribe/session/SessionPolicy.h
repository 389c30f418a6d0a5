#pragma once
// The session policy values live with the interaction values; here is the
// interface of a recogniser that supplies its own policy.
#include "quillo/app/SessionPolicy.h"
#include "quillo/inference/transcribe/session/RealtimeSessionHealthPolicy.h"
#include "quillo/inference/transcribe/session/SessionCapturePolicy.h"
#include "quillo/inference/transcribe/session/SessionFinalizationPolicy.h"

namespace quillo::inference::transcribe::session {

using app::SessionPolicy;
using app::SessionPolicyContext;

// A recogniser that fixes the policy of the interactions that use it.
class SessionPolicyProviding {
public:
    virtual ~SessionPolicyProviding() = default;
    virtual SessionPolicy sessionPolicy(const SessionPolicyContext &context) const = 0;
};

} // namespace quillo::inference::transcribe::session
