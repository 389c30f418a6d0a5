#pragma once
// The uniform error value. Every module's typed error converts to it at the
// module's edge, so callers that only need to tell "cancelled" from "timed out"
// from "failed" can do so without knowing the module.
#include <string>
#include <string_view>

#include "quillo/bridge/Result.h"

namespace quillo::async {

enum class ErrorKind {
    Cancelled,
    Timeout,
    Network,
    InvalidInput,
    NotFound,
    PermissionDenied,
    Unavailable,
    Io,
    Internal,
};

// One fixed English sentence per kind.
std::string_view describe(ErrorKind kind);

struct Error {
    std::string domain;      // the module or component, e.g. "quillo.async"
    int code = 0;            // the module's own error code
    ErrorKind kind = ErrorKind::Internal;
    std::string description; // fixed English text for logs and, when the caller chooses, the user

    static Error cancelled();
    static Error timeout();

    bool isCancellation() const { return kind == ErrorKind::Cancelled; }
    bool isTimeout() const { return kind == ErrorKind::Timeout; }

    friend bool operator==(const Error &, const Error &) = default;
};

template <class T>
using AsyncResult = Result<T, Error>;

} // namespace quillo::async
