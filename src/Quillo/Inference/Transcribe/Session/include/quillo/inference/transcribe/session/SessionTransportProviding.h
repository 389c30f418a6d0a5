#pragma once
// A recogniser that can be driven through a streaming session: each call makes
// a new, single-use transport. The recogniser must outlive the transports it
// makes.
#include <memory>

#include "quillo/core/InferenceTrace.h"
#include "quillo/inference/transcribe/session/SessionTransporting.h"

namespace quillo::inference::transcribe::session {

class SessionTransportProviding {
public:
    virtual ~SessionTransportProviding() = default;
    virtual std::unique_ptr<SessionTransporting> makeSessionTransport() = 0;
    // The same, for a transport whose lines carry the dictation's trace; a
    // recogniser whose transports write no traced lines keeps the default.
    virtual std::unique_ptr<SessionTransporting> makeTracedSessionTransport(const core::InferenceTrace &trace)
    {
        (void)trace;
        return makeSessionTransport();
    }
};

} // namespace quillo::inference::transcribe::session
