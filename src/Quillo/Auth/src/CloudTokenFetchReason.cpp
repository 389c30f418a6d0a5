/*
 * Gives each fetch reason a fixed text; the views point at string literals, so they stay valid for
 * the whole run.
 */
#include "quillo/auth/CloudTokenFetchReason.h"

namespace quillo::auth {

std::string_view rawValue(CloudTokenFetchReason reason)
{
    switch (reason) {
    case CloudTokenFetchReason::startup:
        return "startup";
    case CloudTokenFetchReason::renew:
        return "renew";
    case CloudTokenFetchReason::offline:
        return "offline";
    }
    return "startup"; // unreachable: every case returns
}

} // namespace quillo::auth
