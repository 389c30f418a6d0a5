/*
 * Checks that one client can serve both the fetching and the streaming interface, using a scripted
 * client that decodes a fixed reply text. Fetching returns the decoded observation or a failure
 * straight from the coroutine. Streaming hands the callbacks to a thread owned by the client, and
 * disconnect joins that thread, so a test may read what the callbacks gathered only after
 * disconnecting.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/auth/CloudTokenFetching.h"
#include "quillo/auth/CloudTokenStreaming.h"

using namespace quillo;
using namespace quillo::auth;

namespace {

// A client that answers from canned reply texts, decoding them the way a
// backend client does, and pushes its events from a thread of its own.
class ScriptedTokenClient final : public CloudTokenFetching, public CloudTokenStreaming {
public:
    explicit ScriptedTokenClient(std::string reply) : m_reply(std::move(reply)) {}
    // Destroying a std::thread that is still joinable ends the process, so a client dropped
    // without disconnect has to join here.
    ~ScriptedTokenClient() override { joinPusher(); }

    QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
    fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel) override
    {
        // Recorded before the cancellation check, so a cancelled call still shows up in the list.
        reasons.push_back(reason);
        if (cancel.isCancelled())
            co_return fail(CloudTokenFetchError(async::Error::cancelled()));
        auto envelope = ProvisionObservationEnvelope::decodeText(m_reply);
        // A reply that doesn't decode becomes an InvalidInput error carrying the decoder's
        // description, which isCancelled tells apart from a cancellation.
        if (!envelope)
            co_return fail(CloudTokenFetchError(
                async::Error{"quillo.auth", 1, async::ErrorKind::InvalidInput, envelope.error().description}));
        co_return std::move(*envelope);
    }

    QCoro::Task<Result<void, CloudTokenFetchError>> connect(EventCallback onEvent, FailureCallback onFailure,
                                                           async::CancellationToken) override
    {
        // Assigning to a joinable std::thread would end the process, so the thread of an earlier
        // connect is finished first.
        joinPusher();
        auto envelope = ProvisionObservationEnvelope::decodeText(m_reply);
        // The thread owns its callbacks and a copy of the decoded result, so it touches no member
        // of the client. It reports the connection, then the observation if the text decoded, and
        // in either case ends with a failure.
        m_pusher = std::thread([onEvent = std::move(onEvent), onFailure = std::move(onFailure), envelope]() {
            onEvent(CloudTokenStreamEvent::connection(CloudTokenConnectionState::connected));
            if (envelope)
                onEvent(CloudTokenStreamEvent::observation(*envelope));
            onFailure(CloudTokenError::invalidResponse());
        });
        co_return Result<void, CloudTokenFetchError>();
    }

    QCoro::Task<void> disconnect() override
    {
        joinPusher();
        co_return;
    }

    std::vector<CloudTokenFetchReason> reasons;

private:
    void joinPusher()
    {
        if (m_pusher.joinable())
            m_pusher.join();
    }

    std::string m_reply;
    std::thread m_pusher;
};

constexpr const char *kReady =
    R"({"status": "ready", "tokens": {"dashscope": {"token": "t", "expiresAt": 2000}}, "refreshAfter": 1500})";

TEST(CloudTokenClientInterfacesTest, FetchGivesTheDecodedObservationOrTheClientsFailure)
{
    ScriptedTokenClient client(kReady);
    CloudTokenFetching &fetcher = client;
    const auto answer = async::runToCompletion(fetcher.fetchTokens(CloudTokenFetchReason::startup, {}));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->provisionResult(), (ProvisionResult{{{"dashscope", {"t", 2000}}}, 1500}));

    // Status words are matched with their case: "READY" is refused where "ready" decodes.
    ScriptedTokenClient broken(R"({"status": "READY"})");
    const auto failed = async::runToCompletion(broken.fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(isCancelled(failed.error()));
    EXPECT_EQ(broken.reasons, std::vector{CloudTokenFetchReason::renew});
}

TEST(CloudTokenClientInterfacesTest, StreamingCallbacksArriveFromTheClientsThread)
{
    ScriptedTokenClient client(kReady);
    CloudTokenStreaming &streaming = client;
    // The client's thread fills both vectors without a lock; the join inside disconnect is what
    // orders those writes before the reads below.
    std::vector<CloudTokenStreamEvent> events;
    std::vector<std::string> failures;
    const auto connected = async::runToCompletion(streaming.connect(
        [&](CloudTokenStreamEvent event) { events.push_back(std::move(event)); },
        [&](CloudTokenFetchError error) { failures.push_back(describe(error)); }, {}));
    ASSERT_TRUE(connected.has_value());
    async::runToCompletion(streaming.disconnect()); // joins the pusher, so the callbacks have run
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], CloudTokenStreamEvent::connection(CloudTokenConnectionState::connected));
    EXPECT_EQ(events[1], CloudTokenStreamEvent::observation(*ProvisionObservationEnvelope::decodeText(kReady)));
    EXPECT_EQ(failures, std::vector<std::string>{"Cloud token backend returned an invalid response"});
}

} // namespace
