/*
 * Defines the two recording calls that answer with a result, taken from fields a test sets
 * beforehand.
 */
#include "quillo/orchestrator/fakes/RecordingRoles.h"

namespace quillo::orchestrator::fakes {

Result<void, std::string> RecordingLaunchAtLoginController::sync(bool enabled)
{
    calls.push_back(enabled);
    // The request is already in `calls`, so a failed sync is recorded too; `failure` is copied,
    // not consumed, and fails later calls until it is reset.
    if (failure)
        return tl::unexpected(*failure);
    return {};
}

QCoro::Task<std::optional<std::string>> RecordingErrorReporting::capture(reporting::ReportableError error,
                                                                        reporting::ReportCategory category,
                                                                        std::optional<std::string> providerName,
                                                                        std::optional<std::string> providerModel,
                                                                        std::optional<std::string> logFilePath)
{
    // Until `started` is set, nothing reaches `captures` and the answer is none, even though
    // `eventId` defaults to "event-1".
    if (!started)
        co_return std::nullopt;
    captures.push_back({std::move(error), category, std::move(providerName), std::move(providerModel),
                        std::move(logFilePath)});
    std::optional<std::string> answer = eventId; // co_return would move the member
    co_return answer;
}

} // namespace quillo::orchestrator::fakes
