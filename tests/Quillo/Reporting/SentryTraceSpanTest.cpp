// Spans nested in a trace: they travel in the transaction's "spans" list with
// their operation, description, data, tags and times, to a real HTTP server
// on the loopback interface.
#include "quillo/reporting/SentryIntegration.h"

#include <gtest/gtest.h>

#include "EnvelopeReader.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::reporting {
namespace {

using quillo::testing::HttpResponse;
using quillo::testing::LoopbackHttpServer;

// Each test talks to a real integration whose uploads go to a local server, and whose time moves
// only when the test advances the clock, so the timestamps in the payload can be predicted.
class TraceSpanChildrenTest : public ::testing::Test {
protected:
    TraceSpanChildrenTest()
    {
        // The 42 in this path is the project id at the end of the DSN below; the two must agree or
        // the upload misses the route.
        m_server.route("/api/42/envelope/", HttpResponse::json(200, R"({"id":"x"})"));
        const std::map<std::string, std::string> env{
            {"QUILLO_SENTRY_DSN", "http://publickey@127.0.0.1:" + std::to_string(m_server.port()) + "/42"},
            {"QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING", "0"},
            {"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "1"}};
        SentryIntegration::Environment environment;
        // The map is captured by value because the lambda is kept after this constructor's local
        // map has gone.
        environment.env = [env](const std::string &name) -> std::optional<std::string> {
            const auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        environment.crashMarkerFile = m_folder / "crash-marker";
        environment.clock = &m_clock;
        environment.systemSnapshot = [] { return std::map<std::string, std::string>{}; };
        m_integration = std::make_unique<SentryIntegration>(std::move(environment));
        m_integration->startIfConfigured("");
        async::drainEvents();
    }

    // Reads only the first request. The EXPECT records a timeout without stopping, so the empty
    // check is what keeps requests()[0] from being read when nothing arrived. An envelope with no
    // transaction item gives a null value.
    nlohmann::json sentTransaction()
    {
        EXPECT_TRUE(m_server.waitForRequests(1));
        if (m_server.requests().empty())
            return {};
        const auto envelope = testing::readEnvelope(m_server.requests()[0].body);
        const auto *item = envelope.first("transaction");
        return item ? item->json() : nlohmann::json();
    }

    // Members are destroyed in reverse order, so the integration goes first, while the clock it
    // points to, the folder and the server still exist.
    LoopbackHttpServer m_server;
    quillo::testing::TempFolder m_folder;
    async::ManualClock m_clock{async::WallTime(std::chrono::seconds(1700000000))};
    std::unique_ptr<SentryIntegration> m_integration;
};

// Timeline after the start: infer runs from 0.10 s to 0.35 s, insert opens at 0.35 s, paste runs
// from 0.35 s to 0.40 s, and the trace ends at 0.50 s.
TEST_F(TraceSpanChildrenTest, ChildrenTravelInTheTransactionWithTheirOwnDataTagsAndTimes)
{
    auto trace = m_integration->startTrace("PTT File", "quillo.transcription", {{"mode", "file"}}, {});
    ASSERT_NE(trace, nullptr);
    trace->setTag("outcome", "success");
    m_clock.advance(std::chrono::milliseconds(100));
    auto infer = trace->startChild("quillo.asr.infer", "file provider=local-mlx");
    ASSERT_NE(infer, nullptr);
    infer->setData("infer.ms", 250.0);
    infer->setTag("stage", "asr");
    m_clock.advance(std::chrono::milliseconds(250));
    infer->finish();
    // A finished span takes no more data, which is why the data compared below holds infer.ms
    // alone.
    infer->setData("late", std::string("ignored"));
    auto insert = trace->startChild("quillo.insert", "insert text to focused app");
    auto nested = insert->startChild("quillo.insert.paste", "paste");
    m_clock.advance(std::chrono::milliseconds(50));
    nested->finish();
    // Left open: it goes with the transaction's end.
    m_clock.advance(std::chrono::milliseconds(100));
    trace->finish();
    EXPECT_EQ(trace->startChild("quillo.after", "too late"), nullptr);

    const auto transaction = sentTransaction();
    // Tags given at the start and tags set later end up in one object.
    EXPECT_EQ(transaction["tags"], (nlohmann::json{{"mode", "file"}, {"outcome", "success"}}));
    const auto rootSpanId = transaction["contexts"]["trace"]["span_id"];
    const auto traceId = transaction["contexts"]["trace"]["trace_id"];
    const auto &spans = transaction["spans"];
    // The list follows the order of starting, not of finishing: paste ended before insert but
    // comes after it.
    ASSERT_EQ(spans.size(), 3u);

    EXPECT_EQ(spans[0]["op"], "quillo.asr.infer");
    EXPECT_EQ(spans[0]["description"], "file provider=local-mlx");
    EXPECT_EQ(spans[0]["data"], (nlohmann::json{{"infer.ms", 250.0}}));
    EXPECT_EQ(spans[0]["tags"], (nlohmann::json{{"stage", "asr"}}));
    EXPECT_EQ(spans[0]["parent_span_id"], rootSpanId);
    EXPECT_EQ(spans[0]["trace_id"], traceId);
    EXPECT_EQ(spans[0]["status"], "ok");
    EXPECT_NEAR(spans[0]["start_timestamp"].get<double>(), 1700000000.1, 1e-3);
    EXPECT_NEAR(spans[0]["timestamp"].get<double>(), 1700000000.35, 1e-3);
    EXPECT_EQ(spans[0]["span_id"].get<std::string>().size(), 16u);
    EXPECT_NE(spans[0]["span_id"], rootSpanId);

    EXPECT_EQ(spans[1]["op"], "quillo.insert");
    // A span still open when the trace finishes is closed with this status and the transaction's
    // own end time.
    EXPECT_EQ(spans[1]["status"], "deadline_exceeded");
    EXPECT_EQ(spans[1]["timestamp"], transaction["timestamp"]);
    EXPECT_EQ(spans[2]["op"], "quillo.insert.paste");
    // The list is flat; nesting shows only in the parent ids.
    EXPECT_EQ(spans[2]["parent_span_id"], spans[1]["span_id"]);
    EXPECT_NEAR(spans[2]["timestamp"].get<double>() - spans[2]["start_timestamp"].get<double>(), 0.05, 1e-3);
}

TEST_F(TraceSpanChildrenTest, ATraceWithoutChildrenSendsAnEmptyList)
{
    auto trace = m_integration->startTrace("PTT File", "quillo.transcription", {}, {});
    ASSERT_NE(trace, nullptr);
    trace->finish();
    // A missing key would read as null here, which is not equal to an empty array.
    EXPECT_EQ(sentTransaction()["spans"], nlohmann::json::array());
}

} // namespace
} // namespace quillo::reporting
