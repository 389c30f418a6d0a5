#pragma once
// A recogniser that can be driven through a streaming session: each call makes
// a new, single-use transport. The recogniser must outlive the transports it
// makes.
#include <memory>

#include "quillo/inference/transcribe/session/SessionTransporting.h"

namespace quillo::inference::transcribe::session {

class SessionTransportProviding {
public:
    virtual ~SessionTransportProviding() = default;
    virtual std::unique_ptr<SessionTransporting> makeSessionTransport() = 0;
};

} // namespace quillo::inference::transcribe::session
