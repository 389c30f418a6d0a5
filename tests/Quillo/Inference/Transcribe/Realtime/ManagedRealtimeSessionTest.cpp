/*
 * Exercises the parts of a managed realtime session separately: choosing provider attempts,
 * counting health, handling lifecycle events, noting visible text and running one attempt. Most
 * tests fill the host's providers, tokens and factory makers, call one session method directly and
 * compare the lines, breadcrumbs, metrics or calls that the host collected. The host keeps its
 * health counts and generation for the length of a test, so the order of calls within a test
 * matters. The last test needs no host: it gives the runner recording callbacks and follows the
 * options, stream and provider from one to the next.
 */
#include <gtest/gtest.h>

#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"
#include "quillo/inference/transcribe/realtime/StreamBackedInferenceProvider.h"
#include "ManagedRealtimeTestHost.h"
#include "RealtimeTestSupport.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using namespace std::chrono_literals;
using session::RecognitionSessionErrorCode;
using session::RecognitionSessionLifecycleEvent;
using session::RecognitionSessionLifecycleEventName;
using testing::idOf;
using testing::ManagedRealtimeTestHost;
using testing::ScriptedProvider;
using testing::TransportScript;
using Target = ManagedRealtimeTranscriptionTarget;

// An omitted code or threshold stays empty in the event, and the log line then shows
// `error_code=none` and `threshold_ms=nil`.
RecognitionSessionLifecycleEvent lifecycle(RecognitionSessionLifecycleEventName name, std::int64_t elapsedMs,
                                           std::optional<RecognitionSessionErrorCode> code = std::nullopt,
                                           std::optional<std::int64_t> thresholdMs = std::nullopt)
{
    RecognitionSessionLifecycleEvent event;
    event.name = name;
    event.elapsedMs = elapsedMs;
    event.errorCode = code;
    event.thresholdMs = thresholdMs;
    return event;
}

TranscriptionResult result(std::string text)
{
    TranscriptionResult r;
    r.text = std::move(text);
    return r;
}

// Configurations made here differ only in id and name. They share the "openai" token, so setting
// or erasing it affects all of them at once.
AIProviderConfig openai(std::uint8_t n, const std::string &name)
{
    return {idOf(n), name, OpenAIRealtimeProviderConfig{"wss://openai.example/v1", "gpt-rt"}};
}
// Uses a different token key from openai(), which lets a test make this provider ineligible while
// the others stay usable.
AIProviderConfig dashscope(std::uint8_t n, const std::string &name)
{
    return {idOf(n), name, DashScopeRealtimeProviderConfig{"paraformer"}};
}
// Can be the selected provider of a session but is not a realtime one, so it must never turn up as
// a fallback.
AIProviderConfig onDevice(std::uint8_t n, const std::string &name) { return {idOf(n), name, BuiltinProviderConfig{"turbo"}}; }

std::vector<std::string> attemptNames(const std::vector<ManagedRealtimeProviderAttempt> &attempts)
{
    std::vector<std::string> out;
    for (const auto &attempt : attempts)
        out.push_back(attempt.displayName());
    return out;
}

// The interaction's own provider and its supplier.
struct Initial {
    std::shared_ptr<ScriptedProvider> provider;
    session::SessionTransportSupplier supplier;
};
// The provider is not added to the host's list or factory. An attempt that holds it can therefore
// only have come from the arguments the test passes in.
Initial initialProvider(ManagedRealtimeTestHost &host, const std::string &identifier, TransportScript script)
{
    auto provider = std::make_shared<ScriptedProvider>(identifier, std::move(script));
    return {provider, *host.makeSessionTransportSupplier(provider)};
}

class ManagedRealtimeSessionTest : public ::testing::Test {
protected:
    ManagedRealtimeTestHost host;
    ManagedRealtimeSession session{host};

    void givenRealtimeProvider(const AIProviderConfig &config, TransportScript script, std::string token = "tok")
    {
        host.providers.push_back(config);
        // The key is dereferenced without a check, so the configuration must be of a kind that has
        // a cloud token.
        const auto key = *config.kind.cloudTokenKey();
        // A token already stored under the key is kept. The `token` argument therefore counts only
        // for the first provider that uses the key.
        if (!host.tokens.tokens.contains(key))
            host.tokens.tokens[key] = token;
        auto provider = std::make_shared<ScriptedProvider>("realtime-" + config.name, std::move(script));
        scripted[config.name] = provider;
        host.factory.makers[config.name] = [provider] { return provider; };
    }
    std::map<std::string, std::shared_ptr<ScriptedProvider>> scripted;
};

// Attempts and eligibility

TEST_F(ManagedRealtimeSessionTest, AttemptsAreTheOwnProviderThenEveryEligibleRealtimeProviderInListOrder)
{
    struct Case {
        std::string label;
        std::optional<std::uint8_t> selected;
        std::vector<std::string> expected;
    };
    host.providers = {openai(1, "A"), onDevice(2, "Local"), dashscope(3, "B"), openai(4, "C"),
                      {idOf(5), "Chat", ChatCompletionASRProviderConfig{"https://c", "m", false}}};
    // The name is copied into each maker because the makers run later, after the loop variable has
    // gone. Each call returns a new provider, and the factory's record of names shows which ones
    // were requested.
    for (const auto &config : host.providers)
        host.factory.makers[config.name] = [name = config.name] {
            return std::make_shared<ScriptedProvider>("realtime-" + name, TransportScript{});
        };
    // A token made of whitespace counts as missing, which is why B appears in none of the expected
    // lists.
    host.tokens.tokens = {{"openai", "sk-1"}, {"dashscope", " \n\t"}};

    // The own provider comes first under the selected configuration's name. With A selected, A is
    // not listed a second time as a fallback, leaving A and C. With Local selected, both A and C
    // follow it. With no selection the name falls back to the provider's identifier, "own".
    const std::vector<Case> cases{
        {"selected realtime", 1, {"A", "C"}},
        {"selected on-device", 2, {"Local", "A", "C"}},
        {"no selection", std::nullopt, {"own", "A", "C"}},
    };
    for (const auto &c : cases) {
        std::optional<AIProviderConfig> selected;
        // Ids start at 1 and list positions at 0, so the selected id 2 picks entry 1, "Local".
        if (c.selected)
            selected = host.providers[*c.selected - 1];
        auto own = initialProvider(host, "own", {});
        const auto attempts = session.buildManagedRealtimeProviderAttempts(own.provider, own.supplier, {}, selected, {});
        EXPECT_EQ(attemptNames(attempts), c.expected) << c.label;
        // The first attempt must hold the very provider it was given. A newly made one would not
        // be the one this session started with.
        EXPECT_EQ(attempts.front().provider, own.provider) << c.label;
    }
    // Blank token: B is never made; the chat recogniser and on-device never are fallbacks.
    EXPECT_EQ(std::count(host.factory.made.begin(), host.factory.made.end(), "B"), 0);
    EXPECT_EQ(std::count(host.factory.made.begin(), host.factory.made.end(), "Chat"), 0);
    EXPECT_EQ(std::count(host.factory.made.begin(), host.factory.made.end(), "Local"), 0);
}

TEST_F(ManagedRealtimeSessionTest, AFallbackAttemptCarriesItsOwnPlanPolicyAndTransport)
{
    givenRealtimeProvider(dashscope(3, "B"), {});
    // The spaces are deliberate: the plan is expected to hold the trimmed "zh".
    host.language = "  zh ";
    const auto attempt = session.makeManagedRealtimeProviderAttempt(host.providers[0]);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->config, host.providers[0]);
    EXPECT_EQ(attempt->requestPlan.language, std::optional<std::string>("zh"));
    EXPECT_EQ(attempt->requestPlan.modelOverride, std::optional<std::string>("paraformer"));
    EXPECT_EQ(attempt->policy.policyID, "policy-realtime-B");
    ASSERT_TRUE(attempt->transportSupplier);
    // Building the attempt opens nothing. The transport is created by this call, so the provider
    // has exactly one afterwards.
    EXPECT_TRUE(attempt->transportSupplier());
    EXPECT_EQ(scripted["B"]->transports.size(), 1u);

    // Without a session transport, or without a token, there is no attempt.
    host.providers.push_back(openai(4, "NoTransport"));
    // With a token in place, the missing session transport is the only reason left for the first
    // refusal below.
    host.tokens.tokens["openai"] = "sk";
    host.factory.makers["NoTransport"] = [] {
        return std::shared_ptr<core::InferenceProvider>(
            std::make_shared<StreamBackedInferenceProvider>("x", core::TranscriptionStream::make(
                [](core::TranscriptionStreamContinuation, async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                    co_return core::TranscriptionProducerResult{};
                })));
    };
    EXPECT_FALSE(session.makeManagedRealtimeProviderAttempt(host.providers[1]));
    host.tokens.tokens.erase("openai");
    EXPECT_FALSE(session.makeManagedRealtimeProviderAttempt(host.providers[1]));
}

TEST_F(ManagedRealtimeSessionTest, BuildingFallbacksKeepsTheCachedOnDeviceProvider)
{
    const auto local = onDevice(2, "Local");
    host.providers = {local};
    givenRealtimeProvider(openai(1, "A"), {});
    auto cached = std::make_shared<ScriptedProvider>("local-mlx", TransportScript{});
    const auto key = ProviderCacheKeyBuilder::cacheKey(local);
    // Puts the on-device provider in the cache before any fallback is built. The checks at the end
    // would fail if making A replaced this entry, and the on-device provider would then have to be
    // created again.
    host.cache.provider(key, true, [&] { return cached; });

    auto own = Initial{cached, *host.makeSessionTransportSupplier(cached)};
    const auto attempts = session.buildManagedRealtimeProviderAttempts(own.provider, own.supplier, {}, local, {});
    EXPECT_EQ(attemptNames(attempts), (std::vector<std::string>{"Local", "A"}));
    EXPECT_EQ(host.cache.cachedKey(), std::optional<std::string>(key));
    EXPECT_EQ(host.cache.cachedProvider(), cached);
}

// The search starts after the given provider and wraps round. From C it returns to A, and from A
// it skips Local and finds B. An id that is not a realtime provider starts from the top of the
// list, giving A. A provider is never its own successor, so a list with only A yields nothing.
TEST_F(ManagedRealtimeSessionTest, NextEligibleRealtimeProvider)
{
    host.providers = {openai(1, "A"), onDevice(2, "Local"), dashscope(3, "B"), openai(4, "C")};
    EXPECT_EQ(session.nextEligibleRealtimeProvider(idOf(4))->name, "A");
    EXPECT_EQ(session.nextEligibleRealtimeProvider(idOf(1))->name, "B");
    EXPECT_EQ(session.nextEligibleRealtimeProvider(idOf(2))->name, "A") << "not a realtime provider";
    host.providers = {openai(1, "A"), onDevice(2, "Local")};
    EXPECT_FALSE(session.nextEligibleRealtimeProvider(idOf(1)));
}

// Health outcomes

TEST_F(ManagedRealtimeSessionTest, TwoDegradedSuccessesInARowDemoteTheProvider)
{
    host.providers = {openai(1, "A"), onDevice(2, "Local"), dashscope(3, "B")};
    auto provider = std::make_shared<ScriptedProvider>("realtime-openai", TransportScript{});
    ManagedRealtimeProviderAttempt attempt{host.providers[0], provider, {}, {}, {}};
    attempt.requestPlan.modelOverride = "gpt-rt";
    ManagedRealtimeAttemptState state;
    // The code stored during the attempt becomes the `recovery_code` in the line, the breadcrumb
    // and the report.
    state.recoveredCompletionErrorCode = RecognitionSessionErrorCode::finalizationTimeout;

    session.recordRecoveredRealtimeSession(attempt, state, 42, 7);
    EXPECT_EQ(host.lines, (std::vector<std::string>{
                              "[DIAG] session.recover degraded_success provider=A generation=7 sid=42 "
                              "recovery_code=finalization_timeout",
                              "[DIAG] session.health unhealthy provider=A generation=7 sid=42 outcome=recovered "
                              "consecutive=1"}));
    EXPECT_EQ(host.breadcrumbs, (std::vector<std::string>{"degraded success provider=A generation=7 sid=42 "
                                                          "recovery_code=finalization_timeout"}));
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].description, "A recovered a realtime session after finalization_timeout.");
    EXPECT_EQ(host.reports[0].providerName, std::optional<std::string>("A"));
    EXPECT_EQ(host.reports[0].providerModel, std::optional<std::string>("gpt-rt"));
    // One degraded success is counted and reported, but the default provider is left alone until a
    // second one follows.
    EXPECT_TRUE(host.callsWith("schedule:").empty());

    host.lines.clear();
    // Without a stored code the line still needs a value and uses the word "recovered".
    state.recoveredCompletionErrorCode.reset();
    // Session and generation both differ from the first call, yet the count goes on to 2. It
    // belongs to the provider's id and not to a session.
    session.recordRecoveredRealtimeSession(attempt, state, 43, 8);
    EXPECT_EQ(host.lines.at(0), "[DIAG] session.recover degraded_success provider=A generation=8 sid=43 "
                                "recovery_code=recovered");
    EXPECT_EQ(host.lines.at(1), "[DIAG] session.health unhealthy provider=A generation=8 sid=43 outcome=recovered "
                                "consecutive=2");
    // The second unhealthy outcome in a row triggers the demotion. Local comes next in the list
    // but is skipped, so B is named and scheduled.
    EXPECT_EQ(host.lines.at(2), "[DIAG] session.health demote provider=A next_provider=B generation=8 sid=43 "
                                "consecutive=2");
    EXPECT_EQ(host.breadcrumbs.back(), "provider demoted provider=A next_provider=B generation=8 sid=43 consecutive=2");
    EXPECT_EQ(host.callsWith("schedule:"), (std::vector<std::string>{"schedule:B"}));
}

TEST_F(ManagedRealtimeSessionTest, ASuccessResetsTheCountAndALoneProviderIsNotDemoted)
{
    host.providers = {openai(1, "A"), dashscope(3, "B")};
    session.recordUnhealthyRealtimeProvider(host.providers[0], "realtime-openai", 1, 1, "failure");
    // Clears the first failure, so the next one counts as 1 again and does not reach the demotion
    // limit of two.
    host.tracker.markHealthy(idOf(1));
    session.recordUnhealthyRealtimeProvider(host.providers[0], "realtime-openai", 2, 1, "terminal_salvage");
    EXPECT_EQ(host.lines.back(),
              "[DIAG] session.health unhealthy provider=A generation=1 sid=2 outcome=terminal_salvage consecutive=1");
    EXPECT_TRUE(host.callsWith("schedule:").empty());

    host.providers = {openai(1, "A")};
    // The count now reaches 2, since the tracker remembers the previous call. With A alone in the
    // list there is no provider to switch to, so neither a demotion line nor a schedule call may
    // appear.
    session.recordUnhealthyRealtimeProvider(host.providers[0], "realtime-openai", 3, 1, "failure");
    EXPECT_TRUE(host.linesWith("demote").empty());
    EXPECT_TRUE(host.callsWith("schedule:").empty());

    // Without a configuration nothing is counted.
    session.recordUnhealthyRealtimeProvider(std::nullopt, "local-mlx", 4, 1, "failure");
    // The provider's identifier stands in for the missing configuration name, and the count stays
    // at 0 because there is no id to count under.
    EXPECT_EQ(host.lines.back(),
              "[DIAG] session.health unhealthy provider=local-mlx generation=1 sid=4 outcome=failure consecutive=0");
}

// Lifecycle lines, metrics and visible text

TEST_F(ManagedRealtimeSessionTest, LifecycleEventsWriteALineABreadcrumbAndTheirMetrics)
{
    // Generation 1 matches the host's at this point. The end of the test reuses this context after
    // the host has moved on.
    const ManagedRealtimeSessionCallbackContext context{42, 1, "realtime-dashscope", "abc123", Target::pushToTalk(42),
                                                        true};
    session.handleManagedRealtimeLifecycleEvent(lifecycle(RecognitionSessionLifecycleEventName::firstASRText, 850), context);
    EXPECT_EQ(host.lines.back(), "[DIAG] [realtime-dashscope] [ptt:42 generation:1] session.lifecycle "
                                 "event=first_asr_text sid=42 generation=1 "
                                 "provider=realtime-dashscope policy_id=abc123 elapsed_ms=850 error_code=none "
                                 "threshold_ms=nil");
    // The breadcrumb carries the same facts as the line but leaves out the trace prefix and the
    // threshold.
    EXPECT_EQ(host.breadcrumbs.back(), "event=first_asr_text sid=42 generation=1 provider=realtime-dashscope "
                                       "policy_id=abc123 elapsed_ms=850 error_code=none");
    ASSERT_EQ(host.metrics.size(), 1u);
    EXPECT_EQ(host.metrics[0].key, "quillo.asr.first_text.ms");
    // For the first text the metric's value is the elapsed time, 850 ms. The events that end a
    // session, tested next, each add 1 to a counter instead.
    EXPECT_EQ(host.metrics[0].value, 850);
    EXPECT_EQ(host.metrics[0].attributes,
              (core::MetricAttributes{{"provider", "realtime-dashscope"}, {"mode", "ptt"}}));

    struct Case {
        RecognitionSessionLifecycleEvent event;
        std::string outcome;
        std::string errorCode;
    };
    // The third case carries `noSpeechDetected` but is counted as `finalization_timeout`: for a
    // timeout event the metric's code follows from the event and not from the error inside it. The
    // recovered and error cases keep the code they carry.
    const std::vector<Case> counted{
        {lifecycle(RecognitionSessionLifecycleEventName::finalizeSuccess, 10), "success", "none"},
        {lifecycle(RecognitionSessionLifecycleEventName::finalizeRecovered, 10,
                   RecognitionSessionErrorCode::missingCompletePart),
         "recovered", "missing_complete_part"},
        {lifecycle(RecognitionSessionLifecycleEventName::finalizeTimeout, 10,
                   RecognitionSessionErrorCode::noSpeechDetected),
         "timeout", "finalization_timeout"},
        {lifecycle(RecognitionSessionLifecycleEventName::sessionError, 10, RecognitionSessionErrorCode::wsConnectFailed,
                   3000),
         "error", "ws_connect_failed"},
    };
    const ManagedRealtimeSessionCallbackContext compose{9, 1, "realtime-openai", "p", Target::compose(9), false};
    for (const auto &c : counted) {
        // Metrics and calls are emptied for each case so that the size check sees one event's
        // metric. The lines are kept, because the check after the loop reads the last one.
        host.metrics.clear();
        host.calls.clear();
        session.handleManagedRealtimeLifecycleEvent(c.event, compose);
        ASSERT_EQ(host.metrics.size(), 1u);
        EXPECT_EQ(host.metrics[0].key, "quillo.asr.session.count");
        EXPECT_EQ(host.metrics[0].value, 1);
        EXPECT_EQ(host.metrics[0].attributes, (core::MetricAttributes{{"provider", "realtime-openai"},
                                                                      {"mode", "compose"},
                                                                      {"outcome", c.outcome},
                                                                      {"error_code", c.errorCode}}));
        EXPECT_EQ(host.calls, (std::vector<std::string>{"progress:5"}));
    }
    EXPECT_NE(host.lines.back().find("error_code=ws_connect_failed threshold_ms=3000"), std::string::npos);

    // A stale generation changes nothing.
    host.lines.clear();
    // The context still says generation 1, so the event is now stale and must be dropped before it
    // writes a line.
    host.currentGeneration = 2;
    session.handleManagedRealtimeLifecycleEvent(lifecycle(RecognitionSessionLifecycleEventName::wsConnected, 1), context);
    EXPECT_TRUE(host.lines.empty());
}

// Blank text must not count, or a compose session would look as if it had produced words when only
// whitespace arrived. The streaming part " " is ignored, whereas "hi" is noted as "hud" and the
// complete part as "complete". Each noted part also moves the progress on.
TEST_F(ManagedRealtimeSessionTest, OnlyTextThatIsNotBlankCountsAsVisible)
{
    const ManagedRealtimeSessionCallbackContext context{5, 1, "p", "x", Target::compose(5), true};
    session.noteManagedRealtimeVisibleText(TranscriptionPart::partial(" \n "), context);
    session.noteManagedRealtimeVisibleText(TranscriptionPart::streaming("", " "), context);
    EXPECT_TRUE(host.calls.empty());
    session.noteManagedRealtimeVisibleText(TranscriptionPart::streaming("", "hi"), context);
    session.noteManagedRealtimeVisibleText(TranscriptionPart::complete(result("done")), context);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"composeVisible:5:hud", "progress:4", "composeVisible:5:complete",
                                                    "progress:4"}));
}

// The runner

TEST(ManagedRealtimeTranscriptionRunnerTest, AComposeAttemptRunsTheComposeFlowUnderItsTrace)
{
    auto provider = std::make_shared<ScriptedProvider>("realtime-dashscope", TransportScript{});
    // The generation is 3 and the compose target is 9. The flags for the HUD and for waiting on
    // release are both true, and each is expected to show up as 1 in the recorded calls.
    ManagedRealtimeTranscriptionInput input{core::singleChunkAudioStream("pcm"), provider, {}, {}, {}, true, 3, true,
                                            Target::compose(9)};
    // The two timeouts differ so that the stream's callback reveals which one was chosen. A
    // compose target has to take the 5 s value.
    input.policy.finalization.pushToTalkTimeout = 2s;
    input.policy.finalization.composeTimeout = 5s;
    input.requestPlan.language = "de";

    std::vector<std::string> calls;
    std::optional<std::chrono::nanoseconds> timeout;
    std::optional<core::InferenceTraceContext> streamContext;
    std::optional<AudioFormat> streamFormat;
    std::shared_ptr<core::InferenceProvider> handed;
    // The callbacks write to the local variables above by reference. That works because the run is
    // completed inside this function, before those locals go out of scope.
    ManagedRealtimeTranscriptionRunner::Dependencies deps;
    // Passes the plan's language into the options. Seeing "de" later in the stream call shows that
    // the resolved options were used to build the stream.
    deps.makeOptions = [&](core::TranscriptionRequestPlan plan) -> QCoro::Task<TranscriptionOptions> {
        calls.push_back("options");
        co_return TranscriptionOptions{std::nullopt, plan.language, {}, {}};
    };
    deps.makePartStream = [&](core::AudioChunkStream, AudioFormat format, TranscriptionOptions options,
                              core::InferenceTraceContext context, session::SessionTransportSupplier,
                              std::chrono::nanoseconds finalization, bool waitForRelease) {
        calls.push_back("stream language=" + options.language.value_or("") + " release=" + (waitForRelease ? "1" : "0"));
        timeout = finalization;
        streamContext = context;
        streamFormat = format;
        // Stands in for recognition by yielding a single known part, which can be recognised again
        // when the handed provider is read at the end.
        return core::TranscriptionStream::make(
            [](core::TranscriptionStreamContinuation parts, async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                parts.yield(TranscriptionPart::partial("prepared"));
                co_return core::TranscriptionProducerResult{};
            });
    };
    // Only records that it ran. If the runner took the push-to-talk branch for a compose target,
    // "ptt" would appear in the list of calls.
    deps.runPushToTalk = [&](auto, auto, auto, bool, std::uint64_t, std::optional<std::uint64_t>,
                             core::InferenceTrace) -> QCoro::Task<> {
        calls.push_back("ptt");
        co_return;
    };
    deps.runCompose = [&](std::shared_ptr<core::InferenceProvider> recogniser, TranscriptionOptions, AudioFormat,
                          bool hud, std::uint64_t generation, std::uint64_t sid,
                          core::InferenceTrace trace) -> QCoro::Task<> {
        calls.push_back("compose hud=" + std::to_string(hud) + " gen=" + std::to_string(generation) +
                        " sid=" + std::to_string(sid) + " " + trace.prefix("DIAG"));
        // Keeps the provider given to the compose flow, so the test can use it after the run just
        // as the flow would.
        handed = recogniser;
        co_return;
    };
    async::runToCompletion(ManagedRealtimeTranscriptionRunner::run(std::move(input), deps));

    // The order is part of the check: options are needed to make the stream, and the stream has to
    // exist before the flow is given a provider that serves it.
    EXPECT_EQ(calls, (std::vector<std::string>{"options", "stream language=de release=1",
                                               "compose hud=1 gen=3 sid=9 [DIAG] [realtime-dashscope] [compose:9 generation:3] "}));
    EXPECT_EQ(timeout, std::chrono::nanoseconds(5s));
    EXPECT_EQ(streamContext->id, "compose:9 generation:3");
    EXPECT_EQ(streamFormat, AudioFormat::liveCapture());
    ASSERT_TRUE(handed);
    // The handed provider reports the original identifier, so logs and traces in the flow still
    // name the real recogniser.
    EXPECT_EQ(handed->identifier(), "realtime-dashscope");
    EXPECT_TRUE(async::runToCompletion(handed->isAvailable()));
    // The audio, format and options passed here have no effect on the result. The provider returns
    // the stream prepared earlier, which is why "prepared" comes out and nothing derived from
    // "ignored".
    auto parts = handed->transcribe(core::singleChunkAudioStream("ignored"), AudioFormat::standard(), {});
    const auto outcome = async::runToCompletion(session::testing::readAll(parts));
    EXPECT_EQ(testing::describe(outcome.parts), (std::vector<std::string>{"partial:prepared"}));
    EXPECT_EQ(Target::pushToTalk(42).traceContextID(7), "ptt:42 generation:7");
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
