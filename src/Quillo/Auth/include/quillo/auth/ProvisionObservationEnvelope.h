#pragma once
// One provisioning observation of the cloud backend: the answer to a
// provisioning request, or a change pushed by the subscription. Decoding is
// strict: keys match exactly (unknown keys are ignored, null counts as absent),
// "status" must be one of the eight names, a listed key of the wrong JSON type
// or an invalid token entry rejects the whole reply. An envelope that decodes
// but lacks what its status promises is not rejected here: its views below
// give nothing. A plain value; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/app/CloudAccessSnapshot.h"
#include "quillo/auth/ProviderToken.h"
#include "quillo/auth/ProvisionDecodingError.h"
#include "quillo/auth/ProvisionFailureDetails.h"
#include "quillo/auth/ProvisionResult.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

struct ProvisionObservationEnvelope {
    enum class Status { idle, ok, error, pending, ready, blocked, expired, offlineTransient };

    Status status = Status::idle;
    std::optional<ProviderTokenMap> tokens;     // absent differs from an empty map
    std::optional<std::int64_t> refreshAfter;   // renewal time, whole seconds since 1970
    std::optional<std::string> error;           // the backend's error code
    std::optional<std::string> message;         // explanation that accompanies an error
    std::optional<std::int64_t> leaseExpiresAt; // carried into the snapshot, not interpreted
    std::optional<std::int64_t> retryAfter;     // kept; no decision reads it

    // One JSON object.
    static Result<ProvisionObservationEnvelope, ProvisionDecodingError> decode(const nlohmann::json &json);
    // The text of one JSON object; text that is not JSON does not decode either.
    static Result<ProvisionObservationEnvelope, ProvisionDecodingError> decodeText(std::string_view text);

    // The tokens and renewal time when the status is ok or ready and both are
    // present (an empty map counts); otherwise nothing.
    std::optional<ProvisionResult> provisionResult() const;
    // The classified error and the message when the status is error, blocked or
    // offlineTransient; otherwise nothing.
    std::optional<ProvisionFailureDetails> provisionFailureDetails() const;
    // The lease as stated here and `now` (whole seconds since 1970) as the
    // time of the refresh, whatever the status.
    app::CloudAccessSnapshot snapshot(std::int64_t now) const;

    friend bool operator==(const ProvisionObservationEnvelope &, const ProvisionObservationEnvelope &) = default;
};

// The status's JSON string, which is its name ("offlineTransient").
std::string_view rawValue(ProvisionObservationEnvelope::Status status);
// The status for an exact, case-sensitive match of a JSON string, else nothing.
std::optional<ProvisionObservationEnvelope::Status> provisionStatusFromRawValue(std::string_view raw);

} // namespace quillo::auth
