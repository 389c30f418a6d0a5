/*
 * Maps error kinds to fixed English sentences and builds the two ready-made errors, cancelled and
 * timeout, from them.
 */
#include "quillo/async/Error.h"

namespace quillo::async {

// The view points at a string literal, so it stays valid for the whole run.
std::string_view describe(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Cancelled:
        return "The operation was cancelled.";
    case ErrorKind::Timeout:
        return "The operation timed out.";
    case ErrorKind::Network:
        return "A network error occurred.";
    case ErrorKind::InvalidInput:
        return "The input is not valid.";
    case ErrorKind::NotFound:
        return "The item was not found.";
    case ErrorKind::PermissionDenied:
        return "Permission was denied.";
    case ErrorKind::Unavailable:
        return "The service is unavailable.";
    case ErrorKind::Io:
        return "A file could not be read or written.";
    case ErrorKind::Internal:
        return "An internal error occurred.";
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // when a new kind lacks its case.
    return "An internal error occurred.";
}

Error Error::cancelled()
{
    return Error{"quillo.async", 1, ErrorKind::Cancelled, std::string(describe(ErrorKind::Cancelled))};
}

Error Error::timeout()
{
    return Error{"quillo.async", 2, ErrorKind::Timeout, std::string(describe(ErrorKind::Timeout))};
}

} // namespace quillo::async
