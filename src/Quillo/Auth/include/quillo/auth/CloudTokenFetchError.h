#pragma once
// How a request of a cloud-token backend client fails: a CloudTokenError, or
// the client's own error (a cancellation, a time-out, a transport or decoding
// failure) as the uniform error value.
#include <string>
#include <variant>

#include "quillo/async/Error.h"
#include "quillo/auth/CloudTokenError.h"

namespace quillo::auth {

using CloudTokenFetchError = std::variant<CloudTokenError, async::Error>;

bool isCancelled(const CloudTokenFetchError &error);
// The CloudTokenError's description, or the client error's.
std::string describe(const CloudTokenFetchError &error);

} // namespace quillo::auth
