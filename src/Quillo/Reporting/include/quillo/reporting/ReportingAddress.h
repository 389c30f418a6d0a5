#pragma once
// The reporting address (DSN): "https://<public key>@<host>[:port]/[path/]<project>".
// Reports go to <scheme>://<host>[:port]/[path/]api/<project>/envelope/ with the
// public key in the authentication header. Only https is accepted, except for
// plain http to a loopback host (a local collector, or a test's server).
#include <string>
#include <string_view>

#include "quillo/bridge/Result.h"

namespace quillo::reporting {

enum class AddressError {
    malformed,
    insecureScheme,
    missingPublicKey,
    missingProject,
};

std::string_view describe(AddressError error);

struct ReportingAddress {
    std::string text;       // the address as configured
    std::string scheme;
    std::string host;
    int port = -1;          // -1: the scheme's default
    std::string pathPrefix; // "" or "/prefix"
    std::string publicKey;
    std::string projectId;

    static Result<ReportingAddress, AddressError> parse(std::string_view text);

    std::string envelopeUrl() const;
    // The value of the authentication header for one client name/version.
    std::string authHeader(std::string_view client) const;
};

} // namespace quillo::reporting
