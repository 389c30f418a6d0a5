/*
 * Decodes the backend's report on token provisioning and offers views of it. decode() checks the
 * status first and then each optional member, stopping at the first error; decodeText() only adds
 * the JSON parsing. From a decoded envelope, provisionResult() and provisionFailureDetails()
 * answer for separate groups of statuses, so at most one of them returns something.
 */
#include "quillo/auth/ProvisionObservationEnvelope.h"

#include <array>
#include <utility>

#include "quillo/auth/ProviderTokenJson.h"

namespace quillo::auth {
namespace {

using Status = ProvisionObservationEnvelope::Status;

// Serves both directions of the conversion. A new status needs an entry and a larger array size;
// without one, rawValue() would report it as "idle" and decoding would refuse its name.
constexpr std::array<std::pair<Status, std::string_view>, 8> kStatusNames{{
    {Status::idle, "idle"},
    {Status::ok, "ok"},
    {Status::error, "error"},
    {Status::pending, "pending"},
    {Status::ready, "ready"},
    {Status::blocked, "blocked"},
    {Status::expired, "expired"},
    {Status::offlineTransient, "offlineTransient"},
}};

// The member's value, or nothing when it is missing or null.
const nlohmann::json *member(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// The result has two layers: the outer one fails when the member has the wrong type, and the inner
// one is empty when the member is missing or null.
Result<std::optional<std::string>, ProvisionDecodingError> optionalText(const nlohmann::json &object, const char *key)
{
    const auto *value = member(object, key);
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string())
        return fail(ProvisionDecodingError{std::string("the member ") + key + " is not text"});
    return std::optional<std::string>(value->get<std::string>());
}

// Same two layers as optionalText(). The integer rule of jsonInt64() applies, so 5.0 is an error
// and not 5.
Result<std::optional<std::int64_t>, ProvisionDecodingError> optionalInteger(const nlohmann::json &object,
                                                                           const char *key)
{
    const auto *value = member(object, key);
    if (!value)
        return std::optional<std::int64_t>();
    const auto integer = jsonInt64(*value);
    if (!integer)
        return fail(ProvisionDecodingError{std::string("the member ") + key + " is not a 64-bit integer"});
    return integer;
}

} // namespace

std::string_view rawValue(Status status)
{
    for (const auto &[candidate, name] : kStatusNames) {
        if (candidate == status)
            return name;
    }
    return "idle"; // unreachable: the table names every status
}

std::optional<Status> provisionStatusFromRawValue(std::string_view raw)
{
    for (const auto &[status, name] : kStatusNames) {
        if (name == raw)
            return status;
    }
    return std::nullopt;
}

Result<ProvisionObservationEnvelope, ProvisionDecodingError> ProvisionObservationEnvelope::decode(
    const nlohmann::json &json)
{
    if (!json.is_object())
        return fail(ProvisionDecodingError{"the observation is not an object"});

    ProvisionObservationEnvelope envelope;
    const auto *status = member(json, "status");
    if (!status)
        return fail(ProvisionDecodingError{"the observation has no member status"});
    if (!status->is_string())
        return fail(ProvisionDecodingError{"the member status is not text"});
    // The comparison is exact, including case, and an unknown status fails the whole envelope
    // instead of falling back to a default.
    const auto decodedStatus = provisionStatusFromRawValue(status->get_ref<const std::string &>());
    if (!decodedStatus)
        return fail(ProvisionDecodingError{"the member status is not a known status"});
    envelope.status = *decodedStatus;

    // Missing or null tokens leave the field unset, whereas an empty object gives an empty map.
    // provisionResult() treats the two differently.
    if (const auto *tokens = member(json, "tokens")) {
        auto decoded = providerTokenMapFromJson(*tokens);
        if (!decoded)
            return fail(decoded.error());
        envelope.tokens = std::move(*decoded);
    }

    auto refreshAfter = optionalInteger(json, "refreshAfter");
    if (!refreshAfter)
        return fail(refreshAfter.error());
    // Removes the outer layer only; the field stays empty when the backend sent no value.
    envelope.refreshAfter = *refreshAfter;
    auto error = optionalText(json, "error");
    if (!error)
        return fail(error.error());
    envelope.error = std::move(*error);
    auto message = optionalText(json, "message");
    if (!message)
        return fail(message.error());
    envelope.message = std::move(*message);
    auto leaseExpiresAt = optionalInteger(json, "leaseExpiresAt");
    if (!leaseExpiresAt)
        return fail(leaseExpiresAt.error());
    envelope.leaseExpiresAt = *leaseExpiresAt;
    auto retryAfter = optionalInteger(json, "retryAfter");
    if (!retryAfter)
        return fail(retryAfter.error());
    envelope.retryAfter = *retryAfter;
    return envelope;
}

Result<ProvisionObservationEnvelope, ProvisionDecodingError> ProvisionObservationEnvelope::decodeText(std::string_view text)
{
    // A parse error comes back as a discarded value instead of an exception, so it can be reported
    // like other decoding failures.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded())
        return fail(ProvisionDecodingError{"the observation is not JSON"});
    return decode(json);
}

// Needs a status of ok or ready together with both tokens and refreshAfter. A ready report without
// refreshAfter gives nothing, while an empty token map is still a result.
std::optional<ProvisionResult> ProvisionObservationEnvelope::provisionResult() const
{
    if (status != Status::ok && status != Status::ready)
        return std::nullopt;
    if (!tokens || !refreshAfter)
        return std::nullopt;
    return ProvisionResult{*tokens, *refreshAfter};
}

// Statuses such as pending or expired are not failures here and give nothing. When a failing
// report has no error text, the code becomes unknown and the message is passed on as it is.
std::optional<ProvisionFailureDetails> ProvisionObservationEnvelope::provisionFailureDetails() const
{
    if (status != Status::error && status != Status::blocked && status != Status::offlineTransient)
        return std::nullopt;
    return ProvisionFailureDetails{ProvisionErrorCode::fromRawCode(error), message};
}

app::CloudAccessSnapshot ProvisionObservationEnvelope::snapshot(std::int64_t now) const
{
    // The caller supplies the current time, so the envelope reads no clock; the lease end may be
    // empty.
    return app::CloudAccessSnapshot{leaseExpiresAt, now};
}

} // namespace quillo::auth
