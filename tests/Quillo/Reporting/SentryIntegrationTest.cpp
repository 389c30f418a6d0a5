// Error reporting end to end: the integration and its client post envelopes
// to a real HTTP server on the loopback interface, which checks what arrives.
#include "quillo/reporting/SentryIntegration.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <thread>

#include "EnvelopeReader.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::reporting {
namespace {

using quillo::testing::HttpResponse;
using quillo::testing::LoopbackHttpServer;
using testing::readEnvelope;
using Env = std::map<std::string, std::string>;

// The endpoint that the address from dsn() resolves to. The project number 42 appears in both, so
// they must change together or the posts miss the route.
constexpr const char *kEnvelopePath = "/api/42/envelope/";

// Gives the tests a loopback server in the role of the reporting service, a clock moved by hand, a
// temp folder and a captured log. The integration keeps a pointer to the clock and a callback into
// this object, so a test holds it in a local variable, which is destroyed before the fixture.
class SentryIntegrationTest : public ::testing::Test {
protected:
    SentryIntegrationTest() { m_server.route(kEnvelopePath, HttpResponse::json(200, R"({"id":"x"})")); }

    // Plain http passes the address check because the host is loopback. The user part is the key
    // that the authorization header has to carry.
    std::string dsn() const { return "http://publickey@127.0.0.1:" + std::to_string(m_server.port()) + "/42"; }

    // The integration with this test's address, no app-hang watchdog unless
    // asked, a fixed machine summary and a crash marker in the temp folder.
    std::unique_ptr<SentryIntegration> make(Env env, bool withAddress = true)
    {
        if (withAddress)
            env.emplace("QUILLO_SENTRY_DSN", dsn());
        // emplace() leaves an entry supplied by the test in place, so this is only a default. With
        // the watchdog on, the blocking waits in these tests could be taken for a hang and add an
        // envelope of their own.
        env.emplace("QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING", "0");
        SentryIntegration::Environment environment;
        // Captures the map by value because the lookup is used after make() has returned.
        environment.env = [env](const std::string &name) -> std::optional<std::string> {
            const auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        // Neither the folder nor the marker is created here, so a start finds no earlier crash
        // unless the test has put one there.
        environment.crashMarkerFile = m_folder / "state" / "crash-marker";
        environment.clock = &m_clock;
        environment.systemSnapshot = [] {
            return std::map<std::string, std::string>{{"os", "Linux 6.1"}, {"memory_bytes", "17179869184"}};
        };
        environment.log = [this](const std::string &line) { m_log.push_back(line); };
        return std::make_unique<SentryIntegration>(std::move(environment));
    }

    // startIfConfigured() only queues the start, so the events must be drained before isStarted()
    // can be true. Tests of the time before the start use make() instead.
    std::unique_ptr<SentryIntegration> started(Env env = {}, const std::string &email = "")
    {
        auto integration = make(std::move(env));
        integration->startIfConfigured(email);
        async::drainEvents();
        EXPECT_TRUE(integration->isStarted());
        return integration;
    }

    testing::ReadEnvelope envelopeAt(std::size_t index)
    {
        // The index counts from zero, so the request at index 1 needs two arrivals. The size is
        // checked again because an EXPECT does not stop the function, and an ASSERT cannot be used
        // in one that returns a value. If the request never came, an empty envelope is returned
        // instead of reading past the end.
        EXPECT_TRUE(m_server.waitForRequests(index + 1));
        if (m_server.requests().size() <= index)
            return {};
        auto envelope = readEnvelope(m_server.requests()[index].body);
        EXPECT_TRUE(envelope.valid);
        return envelope;
    }

    // Lets queued deliveries go out and shows that none reached the server.
    void expectNothingSent()
    {
        // Counts requests from the start of the test, so this fits only tests in which nothing at
        // all may arrive. A passing run has to sit out the whole timeout.
        EXPECT_FALSE(m_server.waitForRequests(1, 300));
        EXPECT_TRUE(m_server.requests().empty());
    }

    LoopbackHttpServer m_server;
    quillo::testing::TempFolder m_folder;
    // A fixed starting time that moves only through advance(), so timestamps and durations can be
    // compared with exact numbers.
    async::ManualClock m_clock{async::WallTime(std::chrono::seconds(1700000000))};
    std::vector<std::string> m_log;
};

TEST_F(SentryIntegrationTest, WithoutAnAddressNothingStartsOrIsSent)
{
    auto integration = make({}, /*withAddress=*/false);
    integration->startIfConfigured("me@example.com");
    async::drainEvents();
    EXPECT_FALSE(integration->isStarted());
    EXPECT_EQ(integration->client(), nullptr);
    // Without a start the calls below are harmless: the capture finishes with no id and the
    // metrics go nowhere, so callers need not ask isStarted() first.
    auto id = async::runToCompletion(
        integration->capture({"quillo.asr", 3, "boom"}, ReportCategory::transcription, "p", "m", std::nullopt));
    EXPECT_EQ(id, std::nullopt);
    // There is no span at all here, so callers must be ready for null. After a start even an
    // unsampled trace gives a usable span.
    EXPECT_EQ(integration->startTrace("t", "op", {}, {}), nullptr);
    integration->metricDistributionMs("quillo.asr.infer.ms", 5, {});
    integration->metricGauge("quillo.memory", 5, {});
    // A timer due within these ten seconds would fire now and show up as a request.
    m_clock.advance(std::chrono::seconds(10));
    expectNothingSent();
}

TEST_F(SentryIntegrationTest, AnInsecureAddressIsRefusedAndNothingIsSent)
{
    // The address comes in through the map, so make() is told not to add the loopback one.
    auto integration = make({{"QUILLO_SENTRY_DSN", "http://secretkey@reports.example.com/42"}}, false);
    integration->startIfConfigured("");
    async::drainEvents();
    EXPECT_FALSE(integration->isStarted());
    // An ASSERT because the next lines index the first entry.
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0], "[Reporting] start.refused reason=The reporting address must use https.");
    // The refused address contains the key, so the logged reason must not quote the address.
    EXPECT_EQ(m_log[0].find("secretkey"), std::string::npos);
    expectNothingSent();
}

TEST_F(SentryIntegrationTest, ACaptureBeforeTheStartTaskHasRunSendsNothing)
{
    auto integration = make({});
    integration->startIfConfigured("");
    EXPECT_FALSE(integration->isStarted());
    auto early = integration->capture({"quillo.asr", 1, "too early"}, ReportCategory::other, {}, {}, {});
    // The capture's check runs before the start task gets its turn.
    EXPECT_EQ(async::runToCompletion(std::move(early)), std::nullopt);
    // The start still completes afterwards, and the early capture is not kept and replayed.
    async::drainEvents();
    EXPECT_TRUE(integration->isStarted());
    expectNothingSent();
}

TEST_F(SentryIntegrationTest, ACaptureCarriesTagsExtrasUserAndTheLogFile)
{
    const auto logFile = m_folder / "quillo-2023-11-14.log";
    std::ofstream(logFile) << "[10:00:00.000] first line\n[10:00:01.000] second line\n";
    auto integration = started({{"QUILLO_SENTRY_RELEASE", "quillo@1.4.0"}, {"QUILLO_SENTRY_ENVIRONMENT", "test"}},
                               "  me@example.com ");

    // The capture is awaited because its id is the proof that an event was made; the delivery
    // itself is waited for separately in envelopeAt().
    auto id = async::runToCompletion(integration->capture({"quillo.asr", 3, "The model could not be loaded."},
                                                          ReportCategory::warmup, "Built-in", "qwen3-asr-0.6b",
                                                          logFile.string()));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);

    auto envelope = envelopeAt(0);
    const auto &request = m_server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kEnvelopePath);
    EXPECT_EQ(request.header("content-type"), "application/x-sentry-envelope");
    const auto auth = request.header("x-sentry-auth").value_or("");
    EXPECT_NE(auth.find("sentry_key=publickey"), std::string::npos) << auth;
    EXPECT_NE(auth.find("sentry_version=7"), std::string::npos) << auth;

    // The id given to the caller, the one in the envelope header and the one in the event must
    // agree, because later feedback names the event by it.
    EXPECT_EQ(envelope.header["event_id"], *id);
    ASSERT_EQ(envelope.items.size(), 2u);
    const auto event = envelope.first("event")->json();
    EXPECT_EQ(event["event_id"], *id);
    // Comparing whole objects makes a stray tag or extra fail the test too. The keys of the
    // machine summary gain the prefix "sys." on the way.
    EXPECT_EQ(event["tags"], (nlohmann::json{{"report.category", "warmup"},
                                             {"provider.name", "Built-in"},
                                             {"provider.model", "qwen3-asr-0.6b"}}));
    EXPECT_EQ(event["extra"], (nlohmann::json{{"sys.os", "Linux 6.1"}, {"sys.memory_bytes", "17179869184"}}));
    // The type joins the error's domain and code: "quillo.asr" and 3 become "quillo.asr (3)".
    EXPECT_EQ(event["exception"]["values"][0]["type"], "quillo.asr (3)");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "The model could not be loaded.");
    EXPECT_EQ(event["release"], "quillo@1.4.0");
    EXPECT_EQ(event["environment"], "test");
    // The address is sent exactly as stored, surrounding spaces included.
    EXPECT_EQ(event["user"], (nlohmann::json{{"email", "  me@example.com "}}));
    // The clock's starting value, as this test never advances it.
    EXPECT_DOUBLE_EQ(event["timestamp"].get<double>(), 1700000000.0);

    const auto *attachment = envelope.first("attachment");
    ASSERT_NE(attachment, nullptr);
    // Just the file name is sent, without the folder it was in.
    EXPECT_EQ(attachment->header["filename"], "quillo-2023-11-14.log");
    EXPECT_EQ(attachment->header["attachment_type"], "event.attachment");
    EXPECT_EQ(attachment->payload, "[10:00:00.000] first line\n[10:00:01.000] second line\n");
}

TEST_F(SentryIntegrationTest, WithoutProviderOrLogPathTheTagsReadUnknownAndNothingIsAttached)
{
    // The log path passed below is present but empty, which counts the same as none, so the event
    // is the envelope's only item. The missing provider and model are written as "unknown" and not
    // left out.
    auto integration = started({}, "   ");
    auto id = async::runToCompletion(
        integration->capture({"quillo.net", 2, "offline"}, ReportCategory::network, {}, {}, std::string()));
    ASSERT_TRUE(id);
    auto envelope = envelopeAt(0);
    ASSERT_EQ(envelope.items.size(), 1u);
    const auto event = envelope.first("event")->json();
    EXPECT_EQ(event["tags"]["provider.name"], "unknown");
    EXPECT_EQ(event["tags"]["provider.model"], "unknown");
    EXPECT_EQ(event["tags"]["report.category"], "network");
    // A blank report address clears the user.
    EXPECT_FALSE(event.contains("user"));
}

TEST_F(SentryIntegrationTest, AReportAddressOfNoBreakAndIdeographicSpacesClearsTheUser)
{
    // U+00A0 and U+3000 are no ASCII spaces, so a blank check that knew only ASCII would keep this
    // text as the user's address. The check only decides whether there is a user; an address that
    // is not blank keeps its spaces.
    auto integration = started({}, "\u00A0\u3000 ");
    ASSERT_TRUE(async::runToCompletion(
        integration->capture({"quillo.net", 2, "offline"}, ReportCategory::network, {}, {}, {})));
    const auto event = envelopeAt(0).first("event")->json();
    EXPECT_FALSE(event.contains("user")) << event["user"];
}

TEST_F(SentryIntegrationTest, ALogLargerThanTheLimitSendsItsNewestLinesWithinFiveMebibytes)
{
    const auto logFile = m_folder / "big.log";
    {
        // The inner scope closes the stream, so the whole file is on disk before the capture reads
        // it.
        std::ofstream out(logFile);
        const std::string line(99, 'x');
        for (int i = 0; i < 60000; ++i)
            out << line << '\n'; // 6,000,000 bytes
        out << "the newest line\n";
    }
    auto integration = started();
    ASSERT_TRUE(async::runToCompletion(
        integration->capture({"d", 1, "x"}, ReportCategory::other, {}, {}, logFile.string())));
    auto envelope = envelopeAt(0);
    const auto *attachment = envelope.first("attachment");
    ASSERT_NE(attachment, nullptr);
    EXPECT_LE(attachment->payload.size(), kMaxAttachmentBytes);
    // Shows that the limit is nearly used up. With a limit of 5,242,880 bytes, the 16-byte last
    // line and 52,428 lines of 100 bytes fit, 5,242,816 in all and 64 below the limit. Dropping a
    // cut line costs less than 100 bytes, so 200 leaves room.
    EXPECT_GT(attachment->payload.size(), kMaxAttachmentBytes - 200);
    EXPECT_TRUE(attachment->payload.ends_with("the newest line\n"));
    EXPECT_EQ(attachment->payload.front(), 'x');
    // A line that had been cut would have fewer than 99 characters before its newline.
    EXPECT_EQ(attachment->payload.find('\n'), 99u); // starts at a whole line
}

TEST_F(SentryIntegrationTest, FeedbackIsLinkedToItsEvent)
{
    auto integration = started();
    ASSERT_NE(integration->client(), nullptr);
    // The last field is the event's id, in the 32-character form that capture() returns.
    integration->captureFeedback(
        {"Auto-reported error", std::nullopt, "me@example.com", "custom", "0123456789abcdef0123456789abcdef"});
    auto envelope = envelopeAt(0);
    const auto *item = envelope.first("feedback");
    ASSERT_NE(item, nullptr);
    const auto feedback = item->json();
    EXPECT_EQ(feedback["type"], "feedback");
    // The field given as nullopt must be missing from the object, not present as null; comparing
    // the whole object proves it.
    EXPECT_EQ(feedback["contexts"]["feedback"],
              (nlohmann::json{{"message", "Auto-reported error"},
                              {"contact_email", "me@example.com"},
                              {"source", "custom"},
                              {"associated_event_id", "0123456789abcdef0123456789abcdef"}}));
}

TEST_F(SentryIntegrationTest, FeedbackBeforeTheStartIsDropped)
{
    // make() does not start the integration, so draining the events finds no start to run.
    auto integration = make({});
    integration->captureFeedback({"Too early", std::nullopt, std::nullopt, "custom", std::nullopt});
    async::drainEvents();
    expectNothingSent();
}

TEST(ReportableErrorTest, ARecognitionErrorIsReportedWithItsKindAndDescription)
{
    const auto report = ReportableError::from(InferenceError::serverError(503, "overloaded"));
    EXPECT_EQ(report.domain, "InferenceError");
    // The code is the number of the error's kind, not the HTTP status 503.
    EXPECT_EQ(report.code, static_cast<int>(InferenceError::Kind::serverError));
    EXPECT_EQ(report.description, InferenceError::serverError(503, "overloaded").describe());
}

TEST_F(SentryIntegrationTest, ASampledTraceIsSentOnceWithItsTagsAndData)
{
    // A rate of 1 samples every trace, so the outcome does not depend on chance.
    auto integration = started({{"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "1"}});
    auto span = integration->startTrace("dictation", "quillo.ptt", {{"provider", "local-mlx"}},
                                        {{"sid", std::int64_t(7)}, {"note", std::monostate{}}});
    ASSERT_NE(span, nullptr);
    m_clock.advance(std::chrono::milliseconds(1500));
    span->setData("chars", std::uint64_t(12));
    span->finish();
    // Neither the second finish() nor the data set after it has an effect: the first one fixes
    // what is sent, so "late" is absent from the data compared below.
    span->finish();
    span->setData("late", std::string("ignored"));

    auto envelope = envelopeAt(0);
    const auto transaction = envelope.first("transaction")->json();
    EXPECT_EQ(transaction["transaction"], "dictation");
    EXPECT_EQ(transaction["tags"], (nlohmann::json{{"provider", "local-mlx"}}));
    const auto &trace = transaction["contexts"]["trace"];
    EXPECT_EQ(trace["op"], "quillo.ptt");
    // An empty value keeps its key and is sent as null, and the integers arrive as numbers, not
    // text.
    EXPECT_EQ(trace["data"], (nlohmann::json{{"sid", 7}, {"note", nullptr}, {"chars", 12}}));
    EXPECT_EQ(trace["trace_id"].get<std::string>().size(), 32u);
    // The header repeats the trace id from the body, and the two must match.
    EXPECT_EQ(envelope.header["trace"]["trace_id"], trace["trace_id"]);
    // Equals the 1500 ms by which the clock was advanced between start and finish.
    EXPECT_DOUBLE_EQ(transaction["timestamp"].get<double>() - transaction["start_timestamp"].get<double>(), 1.5);
    // Finished twice, sent once.
    EXPECT_FALSE(m_server.waitForRequests(2, 300));
}

TEST_F(SentryIntegrationTest, AnUnsampledTraceStillWorksButSendsNothing)
{
    // No rate is set, so the default of 0 applies and the trace is not sampled. The caller still
    // gets a span and can use it without asking whether it will be sent.
    auto integration = started();
    auto span = integration->startTrace("dictation", "quillo.ptt", {}, {});
    ASSERT_NE(span, nullptr);
    span->setData("x", 1.0);
    span->finish();
    expectNothingSent();
}

TEST_F(SentryIntegrationTest, MetricsAreFilteredAndSentInOneBatch)
{
    auto integration = started();
    // Three of these six calls survive. A distribution rejects -1 and infinity but accepts 0 and
    // -0.0; a gauge may be negative, so -5 stays, while NaN is dropped.
    integration->metricDistributionMs("quillo.asr.infer.ms", -1, {});
    integration->metricDistributionMs("quillo.asr.infer.ms", std::numeric_limits<double>::infinity(), {});
    integration->metricDistributionMs("quillo.asr.infer.ms", 0, {{"provider", "local-mlx"}});
    integration->metricDistributionMs("quillo.asr.infer.ms", -0.0, {});
    integration->metricGauge("quillo.memory.delta", -5, {{"slow_path", "0"}});
    integration->metricGauge("quillo.memory.delta", std::nan(""), {});
    async::drainEvents();
    EXPECT_FALSE(m_server.waitForRequests(1, 100)); // batched until the interval passes

    // One full interval on the manual clock releases the batch without waiting in real time.
    m_clock.advance(ReportingClient::kMetricFlushInterval);
    auto envelope = envelopeAt(0);
    const auto *item = envelope.first("trace_metric");
    ASSERT_NE(item, nullptr);
    // The count in the item's header has to equal the number of entries in its payload.
    EXPECT_EQ(item->header["item_count"], 3);
    const auto metrics = item->json()["items"];
    ASSERT_EQ(metrics.size(), 3u);
    EXPECT_EQ(metrics[0]["name"], "quillo.asr.infer.ms");
    EXPECT_EQ(metrics[0]["type"], "distribution");
    EXPECT_EQ(metrics[0]["value"], 0.0);
    EXPECT_EQ(metrics[0]["unit"], "millisecond");
    EXPECT_EQ(metrics[0]["attributes"], (nlohmann::json{{"provider", {{"value", "local-mlx"}, {"type", "string"}}}}));
    EXPECT_EQ(metrics[2]["type"], "gauge");
    // Third in the batch because the dropped calls leave no gaps and the order of the calls is
    // kept. Gauges carry no unit, unlike the millisecond distributions.
    EXPECT_EQ(metrics[2]["value"], -5.0);
    EXPECT_FALSE(metrics[2].contains("unit"));
    EXPECT_EQ(metrics[2]["attributes"]["slow_path"]["value"], "0");
}

TEST_F(SentryIntegrationTest, CountMetricsAndBreadcrumbsGoOutWithTheNextBatchAndEvent)
{
    auto integration = started();
    integration->metricCount("quillo.asr.session.count", 1,
                             {{"provider", "realtime-openai"}, {"mode", "ptt"}, {"outcome", "success"},
                              {"error_code", "none"}});
    // Dropped like a gauge's NaN, which leaves one metric in the batch.
    integration->metricCount("quillo.asr.session.count", std::nan(""), {});
    // Two more than the limit, so that exactly two have to be discarded.
    for (std::size_t i = 0; i < ReportingClient::kBreadcrumbLimit + 2; ++i)
        integration->addBreadcrumb("info", "asr_session", "event=session_start sid=" + std::to_string(i));
    async::drainEvents(); // arms the batch timer

    m_clock.advance(ReportingClient::kMetricFlushInterval);
    auto batch = envelopeAt(0);
    const auto metrics = batch.first("trace_metric")->json()["items"];
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0]["name"], "quillo.asr.session.count");
    EXPECT_EQ(metrics[0]["type"], "counter");
    EXPECT_EQ(metrics[0]["value"], 1.0);
    EXPECT_EQ(metrics[0]["attributes"]["outcome"]["value"], "success");

    ASSERT_TRUE(async::runToCompletion(
        integration->capture({"quillo.asr", 1, "x"}, ReportCategory::transcription, "p", "m", std::nullopt)));
    // Request 0 was the metric batch, so the event is the second one. Breadcrumbs do not travel
    // with metrics; they wait for an event.
    const auto event = envelopeAt(1).first("event")->json();
    const auto crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), ReportingClient::kBreadcrumbLimit) << "the oldest are dropped";
    // Numbers 0 to 101 were added against a limit of 100, so 0 and 1 are gone and 2 is the oldest
    // left. The list runs from oldest to newest.
    EXPECT_EQ(crumbs[0]["message"], "event=session_start sid=2");
    EXPECT_EQ(crumbs.back()["message"], "event=session_start sid=101");
    EXPECT_EQ(crumbs.back()["level"], "info");
    EXPECT_EQ(crumbs.back()["category"], "asr_session");
}

TEST_F(SentryIntegrationTest, MetricsFromSeveralThreadsAllArrive)
{
    auto integration = started();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The
        // integration can be captured by reference because the threads are joined before it is
        // destroyed. Four threads with 50 metrics each make 200.
        threads.emplace_back([&integration, t] {
            for (int i = 0; i < 50; ++i)
                integration->metricDistributionMs("quillo.thread.ms", t * 100 + i, {});
        });
    }
    // All threads must have finished before the flush, or metrics recorded after it would be left
    // waiting.
    for (auto &thread : threads)
        thread.join();
    integration->client()->flushMetrics();
    // 200 metrics, in as many batches as the sending made of them (the
    // periodic flush may have cut one short on a busy machine).
    const auto arrived = [this] {
        // Counts afresh over all requests received so far, so it does not matter how the metrics
        // were divided into batches.
        std::size_t total = 0;
        for (const auto &request : m_server.requests()) {
            const auto envelope = readEnvelope(request.body);
            if (const auto *item = envelope.first("trace_metric"))
                total += item->json()["items"].size();
        }
        return total;
    };
    // Each pass waits for one request more than have been seen. The loop ends when all 200 are
    // there or a wait times out, and in the latter case the check below fails with the number that
    // did arrive.
    while (arrived() < 200u && m_server.waitForRequests(m_server.requests().size() + 1)) {
    }
    EXPECT_EQ(arrived(), 200u);
}

TEST_F(SentryIntegrationTest, ACrashOfThePreviousRunIsReportedAndItsEventKept)
{
    // Must be the same path that make() hands to the integration, or the start would not find the
    // marker.
    const auto marker = m_folder / "state" / "crash-marker";
    std::filesystem::create_directories(marker.parent_path());
    // A child process installs the handlers and really crashes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must never return into the test. Should the signal not end it, _exit() does,
        // without running destructors or exit handlers copied from the parent.
        CrashMarker::install(marker, std::string("quillo@0.9"));
        ::raise(SIGSEGV);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The handler has to write the marker and still let the signal end the process; a handler that
    // exited normally would fail here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(std::filesystem::exists(marker));

    auto integration = started({{"QUILLO_SENTRY_RELEASE", "quillo@1.0"}});
    // The start uses the marker up, so a later start does not report the same crash again.
    EXPECT_FALSE(std::filesystem::exists(marker));
    auto envelope = envelopeAt(0);
    const auto event = envelope.first("event")->json();
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "quillo@0.9");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(event["exception"]["values"][0]["mechanism"]["handled"], false);
    // The id stays available after the report, so it can be matched with the event that was sent.
    EXPECT_EQ(integration->crashedEventIdString(), event["event_id"].get<std::string>());
}

TEST_F(SentryIntegrationTest, ACleanPreviousRunReportsNoCrash)
{
    auto integration = started();
    // The temp folder is new and holds no marker, so there is no crash and no id.
    EXPECT_EQ(integration->crashedEventIdString(), std::nullopt);
    expectNothingSent();
}

TEST_F(SentryIntegrationTest, AMainThreadThatStopsAnsweringIsReportedAsAHang)
{
    // Built by hand: make() switches the watchdog off.
    SentryIntegration::Environment environment;
    const std::string address = dsn();
    // Answers just two names, so hang tracking keeps its default of on, with the timeout cut from
    // 3 seconds to 100 ms.
    environment.env = [address](const std::string &name) -> std::optional<std::string> {
        if (name == "QUILLO_SENTRY_DSN")
            return address;
        if (name == "QUILLO_SENTRY_APP_HANG_TIMEOUT_MS")
            return std::string("100");
        return std::nullopt;
    };
    // This clock is never advanced here, so the hang is measured in real time, which is why the
    // test really sleeps.
    environment.clock = &m_clock;
    auto integration = std::make_unique<SentryIntegration>(std::move(environment));
    integration->startIfConfigured("");
    // The main thread handles its last events here; from now until the end of the test it answers
    // nothing, which makes one unbroken hang.
    async::drainEvents();

    // Eight times the timeout, to leave the watchdog a wide margin on a slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the main thread does not answer
    auto envelope = envelopeAt(0);
    const auto event = envelope.first("event")->json();
    EXPECT_EQ(event["exception"]["values"][0]["type"], "AppHang");
    // One report per hang.
    EXPECT_FALSE(m_server.waitForRequests(2, 300));
}

} // namespace
} // namespace quillo::reporting
