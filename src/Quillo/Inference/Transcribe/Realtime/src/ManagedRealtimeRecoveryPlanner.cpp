/*
 * Decides how a realtime transcription recovers from failure, without keeping state between calls.
 * One part orders the providers that may be tried; the rest sorts an error into connect failure,
 * unresponsive provider or neither, and turns it into the message shown at the end. An error holds
 * either an attempt failure or an inference error, and the helpers at the top unpack whichever is
 * present. The promotion step reuses both classifiers, so a change to their matching also changes
 * the final wording.
 */
#include "quillo/inference/transcribe/realtime/ManagedRealtimeRecoveryPlanner.h"

#include <set>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using core::RealtimeAttemptFailure;

const InferenceError *inferenceError(const ManagedRealtimeError &error) { return std::get_if<InferenceError>(&error); }

std::optional<RealtimeAttemptFailure> attemptFailure(const ManagedRealtimeError &error)
{
    if (const auto *failure = std::get_if<RealtimeAttemptFailure>(&error))
        return *failure;
    return std::nullopt;
}

// The detail is lowered before the search, so needles must be written in lower case or they never
// match. Errors of another kind give false whatever their text says.
bool messageContainsAny(const InferenceError &error, std::initializer_list<std::string_view> needles)
{
    if (error.kind() != InferenceError::Kind::transcriptionFailed)
        return false;
    const std::string message = ascii::lowered(error.detail());
    for (const auto needle : needles)
        if (message.find(needle) != std::string::npos)
            return true;
    return false;
}

ManagedRealtimeError unavailable(std::string text) { return InferenceError::providerUnavailable(std::move(text)); }

} // namespace

bool ManagedRealtimeRecoveryPlanner::isRealtimeProviderKind(const ProviderKind &kind)
{
    using Case = ProviderKind::Case;
    switch (kind.kindCase()) {
    case Case::dashscopeRealtime:
    case Case::openaiRealtime:
    case Case::volcengineRealtime:
        return true;
    case Case::builtin:
    case Case::chatCompletionASR:
    case Case::openaiChat:
        return false;
    }
    return false;
}

// Puts the selected provider first, then the other realtime ones in the order given, each id once.
// With A, B, C and C selected the result is C, A, B. A selected id that is absent or not realtime
// leaves the order as it was.
std::vector<AIProviderConfig> ManagedRealtimeRecoveryPlanner::orderedFallbackProviders(
    const std::optional<Uuid> &selectedProviderId, const std::vector<AIProviderConfig> &providers)
{
    std::vector<const AIProviderConfig *> realtime;
    for (const auto &config : providers)
        if (isRealtimeProviderKind(config.kind))
            realtime.push_back(&config);

    std::vector<AIProviderConfig> ordered;
    std::set<Uuid> seen;
    if (selectedProviderId) {
        for (const auto *config : realtime) {
            if (config->id == *selectedProviderId) {
                seen.insert(config->id);
                ordered.push_back(*config);
                break;
            }
        }
    }
    // The insert fails for an id already placed, which skips both the selected provider and
    // duplicates.
    for (const auto *config : realtime)
        if (seen.insert(config->id).second)
            ordered.push_back(*config);
    return ordered;
}

// An attempt failure is never a connect failure, because it carries no inference error.
bool ManagedRealtimeRecoveryPlanner::isRealtimeConnectFailure(const ManagedRealtimeError &error)
{
    const auto *inference = inferenceError(error);
    if (!inference)
        return false;
    switch (inference->kind()) {
    case InferenceError::Kind::providerUnavailable:
    case InferenceError::Kind::networkError:
        return true;
    case InferenceError::Kind::transcriptionFailed:
        return messageContainsAny(*inference, {"realtime connection timed out", "ws connect"});
    default:
        return false;
    }
}

bool ManagedRealtimeRecoveryPlanner::isRealtimeUnresponsiveFailure(const ManagedRealtimeError &error)
{
    // An attempt failure settles the answer by itself: noAudioFrameSent gives false here without
    // any look at message text.
    if (const auto failure = attemptFailure(error))
        return *failure == RealtimeAttemptFailure::providerUnresponsiveFinalize;
    const auto *inference = inferenceError(error);
    if (!inference)
        return false;
    if (inference->kind() == InferenceError::Kind::timeout)
        return true;
    return messageContainsAny(*inference, {"no asr text received", "no realtime transcription events received",
                                           "no complete result received"});
}

// The order of the tests matters. The unresponsive check at the end also accepts
// providerUnresponsiveFinalize and timeout, so those two must be caught earlier to get the "while
// finishing" text.
ManagedRealtimeError ManagedRealtimeRecoveryPlanner::promotedFinalError(const ManagedRealtimeError &error,
                                                                        const std::optional<std::string> &providerName,
                                                                        int attemptedProviderCount)
{
    std::string label = providerName ? unicode::trimmed(*providerName) : std::string();
    if (label.empty())
        label = "The realtime provider";
    const std::string finishing = label + " timed out while finishing transcription. Please try again.";

    const auto failure = attemptFailure(error);
    if (failure == RealtimeAttemptFailure::providerUnresponsiveFinalize)
        return unavailable(finishing);
    if (failure == RealtimeAttemptFailure::noAudioFrameSent)
        return unavailable("Realtime capture never delivered audio to the session. Please try again.");
    // A count of 1 speaks of "the realtime provider", a count of 2 of "any realtime provider".
    if (isRealtimeConnectFailure(error))
        return unavailable(std::string(attemptedProviderCount <= 1 ? "Could not connect to the realtime provider."
                                                                   : "Could not connect to any realtime provider.")
                           + " Please try again.");
    if (const auto *inference = inferenceError(error); inference && inference->kind() == InferenceError::Kind::timeout)
        return unavailable(finishing);
    if (isRealtimeUnresponsiveFailure(error))
        return unavailable(label + " stopped responding before a usable transcript was received. Please try again.");
    // An error that fits no class goes back unchanged.
    return error;
}

} // namespace quillo::inference::transcribe::realtime
