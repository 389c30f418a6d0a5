// Compose execution against a local chat server on the manual clock: a reply
// in time inserted with the rewrite in its context, a late or cut reply
// falling back to the recognised text, failed and unavailable rewrites that
// insert nothing but keep the text to copy, the awaited token refresh, the
// pending time on the subtitle line and the compose fail-safe.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <nlohmann/json.hpp>

#include "EndFlowBoundary.h"
#include "InteractionFlowSupport.h"
#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/ComposeEndpointConfig.h"
#include "quillo/bridge/ComposeMode.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/testing/LoopbackHttpServer.h"

namespace quillo::orchestrator::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quillo::testing::HttpResponse;
using quillo::testing::LoopbackHttpServer;
using Answer = Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>;

// The composes started through startCompose() run under this fixed number without a real session,
// so their log lines can be matched as "sid=5". The fail-safe tests take a session id from a
// coordinator instead.
constexpr std::uint64_t kSession = 5;
// The chat provider's base URL ends in "/v1" and its requests go to "chat/completions" below that,
// so a reply has to be routed under this full path to be found.
const char *const kChatPath = "/v1/chat/completions";

// Builds the smallest chat completion body these tests need: one choice with a finish reason and a
// message. "stop" stands for a finished reply, and passing "length" makes the same body look like
// one cut at the token limit.
QByteArray chatReply(const std::string &content, const char *finishReason = "stop")
{
    // The explicit json::array keeps "choices" a list with one object in it. In plain nested
    // braces, nlohmann::json decides between list and object by the shape of the elements.
    return QByteArray::fromStdString(
        json{{"choices", json::array({{{"finish_reason", finishReason}, {"message", {{"content", content}}}}})}}.dump());
}

using ComposeExecutionInsertion = quillo::orchestrator::testing::RecordingInsertion;

// The session's span: records its data, tags, finishes and children.
using ComposeExecutionSpan = fakes::RecordingTraceSpan;

// A token backend that answers from a queue, or holds a request until the
// test answers it when the queue is empty.
class ComposeExecutionTokenFetcher final : public auth::CloudTokenFetching {
public:
    // Answers are taken from the front, one per request. A test that expects an immediate answer
    // must push it before the compose or refresh starts, or the request is held.
    std::deque<Answer> queued;
    // Counts a request as soon as it arrives, so held and cancelled ones are included.
    int requests = 0;
    // Empty until a request has been held, so a test must first see that the request has arrived
    // before it calls held->set().
    std::optional<async::OneShotEvent> held;
    // Has to be filled before held is set, because the waiting request reads it on waking. If it
    // is still empty then, the request ends with a cancelled error.
    std::optional<Answer> heldAnswer;

    // The token is taken by value so that the coroutine frame owns it across the suspension. The
    // reason for the fetch plays no part in the answer.
    QCoro::Task<Answer> fetchTokens(auth::CloudTokenFetchReason, async::CancellationToken cancel) override
    {
        ++requests;
        if (!queued.empty()) {
            Answer answer = queued.front();
            queued.pop_front();
            co_return answer;
        }
        // A new event for this request: an event already set for an earlier held request would let
        // this one through at once.
        held.emplace();
        // The coroutine waits on its own copy, which shares its state with the member. It
        // therefore stays valid if the member is replaced, or destroyed with the fetcher, while
        // the request is suspended.
        auto event = *held;
        // After this wait the cancellation is tested first, and the short-circuit of || then keeps
        // heldAnswer from being read at all when the request was cancelled.
        co_await event.wait(cancel);
        // Cancelled: the store that asked may be gone, and this fetcher with
        // its test, so nothing of it is read.
        if (cancel.isCancelled() || !heldAnswer)
            co_return fail(auth::CloudTokenFetchError(async::Error::cancelled()));
        // Hands out a copy and leaves the member filled, so a test that holds a second request has
        // to reset it to avoid giving the same answer again.
        co_return *heldAnswer;
    }
};

// Parses a provisioning reply with the production decoder, so the tests exercise the same text
// form as a real backend.
auth::ProvisionObservationEnvelope envelope(const std::string &text)
{
    auto decoded = auth::ProvisionObservationEnvelope::decodeText(text);
    // A non-fatal check, since ASSERT macros can only be used in functions returning void. On a
    // bad text the test is marked failed and goes on with an empty envelope.
    EXPECT_TRUE(decoded.has_value()) << text;
    return decoded.value_or(auth::ProvisionObservationEnvelope{});
}

class ComposeExecutionTest : public ::testing::Test {
protected:
    ComposeExecutionTest()
        : history(history::RecentHistoryStore::Options{historyFolder.path() / "history.jsonl", 50,
                                                        [](const std::string &) {}}),
          store(storeOptions()),
          fixture(options())
    {
        // The shared cache outlives a single test, so it is emptied here and again in the
        // destructor. A token left behind would let a test that expects none send a request.
        auth::CloudTokenCache::shared().setTokens({});
        fixture.reporting.started = true;
        fixture.providers.add(chatProvider);
        // Without a chosen chat provider the model uses its built-in default, and the requests
        // would not reach the local server.
        fixture.settingsStore.setChatProviderId(chatProvider.id);
    }
    // The body of a destructor runs before the members are destroyed, so stalled replies are let
    // go while the server and the model still exist.
    ~ComposeExecutionTest() override
    {
        server.releaseStalled();
        auth::CloudTokenCache::shared().setTokens({});
    }

    // Runs while the members are still being initialised, so it may only use members declared
    // above store: the fetcher, the clock and the cache. The store gets a cache of its own, which
    // lets a test tell a token from the store from one in the shared cache.
    auth::CloudTokenStoreOptions storeOptions()
    {
        auth::CloudTokenStoreOptions o;
        o.fetcher = &fetcher;
        o.clock = &tokenClock;
        o.cache = &storeCache;
        return o;
    }

    // Also runs during initialisation, after history and store are built. The pointers and the
    // captured this tie a model made from these options to the lifetime of the test object;
    // TheBlockedPromptOpensTheSettings makes a second model from them that shares the store.
    ModelFixtureOptions options()
    {
        ModelFixtureOptions o;
        o.insertion = &insertion;
        o.cloudTokenStore = &store;
        o.configureModel = [this](QuilloModel::Options &model) { model.recentHistoryStore = &history; };
        return o;
    }

    // Expiry times for the store are counted from tokenClock, the clock the store and its cache
    // are given, not from the system time. The result is in whole seconds since the epoch.
    std::int64_t inAnHour() const
    {
        return std::chrono::duration_cast<std::chrono::seconds>(tokenClock.wallNow().time_since_epoch()).count() + 3600;
    }
    // A provisioning reply that holds `token` under the key of the local chat provider.
    Answer readyWith(const std::string &token, const std::string &key = "openai_chat") const
    {
        // The token is pasted into the JSON text without escaping. A backslash and an n in the
        // argument are therefore decoded to a line break by the parser, which the trimming test
        // relies on; an unescaped quote would break the text.
        return envelope(R"({"status": "ready", "tokens": {")" + key + R"(": {"token": ")" + token +
                        R"(", "expiresAt": )" + std::to_string(inAnHour()) + R"(}}, "refreshAfter": )" +
                        std::to_string(inAnHour()) + "}");
    }
    // Puts a token straight into the shared cache, so that a rewriter can be made at once and no
    // refresh is involved.
    void giveSharedToken(const std::string &token, const std::string &key = "openai_chat")
    {
        // The system clock is used here, unlike in inAnHour(), because the shared cache is not
        // given the test's manual clock. The token is dated 3600 seconds ahead.
        const auto expires =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            3600;
        auth::CloudTokenCache::shared().setTokens({{key, auth::ProviderToken{token, expires}}});
    }

    // Starts one compose finish; the flag turns true when it has ended.
    std::shared_ptr<bool> startCompose(const std::string &text, bool pendingOnText = false,
                                       std::shared_ptr<ComposeExecutionSpan> span = nullptr)
    {
        // The flag is shared because this helper returns while the compose may still be running.
        // The continuation holds its own reference, so it can set the flag even after the caller
        // has let go of it.
        auto done = std::make_shared<bool>(false);
        model()
            .composeTranscriptionAndFinish(text, std::nullopt, kSession, std::move(span), pendingOnText,
                                           core::InferenceTrace())
            .then([done] { *done = true; });
        return done;
    }
    // Runs a compose to its end without moving the manual clock, so it only suits flows that need
    // no time to pass. The ASSERT leaves just this helper on failure, and the calling test
    // continues.
    void compose(const std::string &text, bool pendingOnText = false,
                 std::shared_ptr<ComposeExecutionSpan> span = nullptr)
    {
        const auto done = startCompose(text, pendingOnText, std::move(span));
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    // Looks for a part of a message among those logged since the fixture was made. They are not
    // cleared between the cases of a loop, so a part has to name its case, for example by session
    // id, to prove anything there.
    bool logged(const std::string &part) const
    {
        for (const auto &message : fixture.messages())
            if (message.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Compares the whole recorded call with its arguments, as in "showTranscribingPending(spoken
    // text)", and ignores the order. Tests that care about the final state of the display look at
    // calls().back() instead.
    bool hudCalled(const std::string &call) const
    {
        const auto &calls = fixture.recordingHUD.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // Gives nothing when the history is empty, when its front entry has no pipeline context, or
    // when that context has no rewrite. Tests therefore assert the result before they read its
    // fields.
    std::optional<core::ComposeRewriteContext> lastRewrite() const
    {
        if (history.items().empty() || !history.items().front().pipelineContext)
            return std::nullopt;
        return history.items().front().pipelineContext->composeRewrite;
    }
    // The system prompt of the request the chat server received last.
    std::string lastSystemPrompt() const
    {
        // Needs at least one received request, since back() on an empty list is undefined. The
        // system prompt is expected as the first message of the body.
        const auto body = json::parse(server.requests().back().body.toStdString());
        return body["messages"][0]["content"].get<std::string>();
    }

    QuilloModel &model() { return *fixture.model; }

    // Declared before chatProvider, whose base URL is taken from the running server.
    LoopbackHttpServer server;
    AIProviderConfig chatProvider{Uuid::random(), "Local chat",
                                  OpenAIChatProviderConfig(server.url("/v1").toStdString(), "test-model")};
    ComposeExecutionInsertion insertion;
    // Has to precede history, which keeps its file in this folder, and so is also destroyed after
    // it.
    quillo::testing::TempFolder historyFolder;
    history::RecentHistoryStore history;
    // Separate from fixture.clock, so moving time forward for a rewrite limit does not age the
    // tokens.
    async::ManualClock tokenClock;
    auth::CloudTokenCache storeCache{tokenClock};
    ComposeExecutionTokenFetcher fetcher;
    auth::CloudTokenStore store;
    // Declared last and so destroyed first: the model goes away while the insertion, history and
    // store it points to still exist.
    ModelFixture fixture;
};


// Replies.

TEST_F(ComposeExecutionTest, AReplyInTimeIsPostProcessedInsertedAndRecordedWithItsRewrite)
{
    // The blanks around the token must not reach the authorization header, which is checked below
    // as exactly "Bearer shared-token".
    giveSharedToken(" shared-token \n");
    // The reply has no spaces between Chinese and Latin text. Post-processing adds them, which
    // makes the inserted text differ from the model's output, so the checks below can tell the two
    // stages apart.
    server.route(kChatPath, HttpResponse::json(200, chatReply("用Quillo写作")));
    auto span = std::make_shared<ComposeExecutionSpan>("Compose Streaming", "quillo.compose.transcription");
    compose("  yong quillo xie zuo \n", false, span);

    EXPECT_EQ(insertion.texts, std::vector<std::string>{"用 Quillo 写作"});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), std::optional<std::string>("Bearer shared-token"));
    EXPECT_EQ(lastSystemPrompt(), ComposeMode::rewrite().systemPrompt);

    ASSERT_EQ(history.items().size(), 1u);
    const auto &context = *history.items()[0].pipelineContext;
    EXPECT_EQ(context.source, core::TranscriptionPipelineContext::Source::compose);
    // The recognised text is recorded after trimming, without the blanks it was passed with.
    EXPECT_EQ(context.rawASRText, "yong quillo xie zuo");
    EXPECT_EQ(context.finalText, "用 Quillo 写作");
    ASSERT_TRUE(context.postProcessing);
    EXPECT_EQ(context.postProcessing->inputText, "用Quillo写作");
    EXPECT_FALSE(context.postProcessing->itnOutputText);
    // The rewrite keeps the model's reply as it came, before the spacing was added, while
    // finalText holds the spaced form. The last field says that no fallback was used.
    EXPECT_EQ(context.composeRewrite, (core::ComposeRewriteContext{ComposeMode::rewrite().id, ComposeMode::rewrite().name,
                                                                   "yong quillo xie zuo", "用Quillo写作", false}));

    EXPECT_TRUE(hudCalled("showComposeProcessing"));
    // Lengths are counted in characters, not bytes, and before post-processing: the trimmed input
    // has 4+1+6+1+3+1+3 = 19, and the reply has 1+6+2 = 9, where the spaced text would have 11.
    EXPECT_TRUE(logged("[DIAG] compose.rewrite success sid=5 in_chars=19 out_chars=9"));
    // Children are looked up by their operation; the readable name is a separate field, checked
    // below.
    const auto child = span->child("quillo.compose");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, "rewrite + insert");
    EXPECT_EQ(child->tags["compose.rewrite.outcome"], "success");
    EXPECT_EQ(child->data["compose.hud.pending_mode"], core::SpanValue(std::string("spinner")));
    // The key is absent after a success, not present with the value false, so a reader of the span
    // data has to test for its presence.
    EXPECT_FALSE(child->data.contains("compose.rewrite.fallback_inserted"));
    // Counting the finishes catches both a span left open and one ended twice.
    EXPECT_EQ(child->finishes, 1);
    ASSERT_TRUE(span->child("quillo.postprocess"));
    EXPECT_TRUE(span->child("quillo.insert"));
}

TEST_F(ComposeExecutionTest, AReplyHeldPastSixSecondsFallsBackToTheRecognisedText)
{
    giveSharedToken("shared-token");
    HttpResponse stalled = HttpResponse::json(200, chatReply("too late"));
    // The server accepts the request but holds back the reply from its first byte, so only the
    // time limit can end the rewrite.
    stalled.stallAfterBytes = 0;
    server.route(kChatPath, stalled);
    auto span = std::make_shared<ComposeExecutionSpan>("Compose Streaming", "quillo.compose.transcription");
    const auto done = startCompose("the spoken words", false, span);
    // The rewrite must be under way before the manual clock moves. Time advanced earlier could
    // pass before the limit is running, and the 6000 ms below would no longer add up.
    ASSERT_TRUE(server.waitForRequests(1));
    // Stops one millisecond short of the limit; the next step of 1 ms reaches exactly 6000 ms.
    // Together they pin the limit from both sides.
    fixture.clock.advance(5999ms);
    EXPECT_FALSE(*done);
    EXPECT_TRUE(insertion.texts.empty());
    fixture.clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return *done; }));

    EXPECT_EQ(insertion.texts, std::vector<std::string>{"the spoken words"});
    EXPECT_EQ(fixture.reporting.breadcrumbs,
              (std::vector<fakes::RecordingErrorReporting::Breadcrumb>{
                  {"info", "compose", "rewrite timeout sid=5 timeout=6.000s fallback=asr"}}));
    EXPECT_TRUE(logged("[DIAG] compose.rewrite timeout sid=5 timeout=6.000s fallback=asr"));
    const auto rewrite = lastRewrite();
    ASSERT_TRUE(rewrite);
    EXPECT_TRUE(rewrite->timeoutFallbackUsed);
    // On a fallback the recognised text is recorded as the output too, so equal texts alone do not
    // tell a fallback from an unchanged rewrite; the flag above does.
    EXPECT_EQ(rewrite->rewriteOutputText, rewrite->rewriteInputText);
    const auto child = span->child("quillo.compose");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->tags["compose.rewrite.outcome"], "timeout_fallback");
    EXPECT_EQ(child->data["compose.rewrite.timeout_seconds"], core::SpanValue(6.0));
    EXPECT_EQ(child->data["compose.rewrite.fallback_inserted"], core::SpanValue(true));
}

TEST_F(ComposeExecutionTest, ACutReplyFallsBackToTheRecognisedText)
{
    giveSharedToken("shared-token");
    // The status is 200 and the text is not blank, so only the finish reason "length" marks this
    // reply as cut. The partial text must not be inserted.
    server.route(kChatPath, HttpResponse::json(200, chatReply("the spoken", "length")));
    auto span = std::make_shared<ComposeExecutionSpan>("Compose Streaming", "quillo.compose.transcription");
    compose("the spoken words", false, span);

    EXPECT_EQ(insertion.texts, std::vector<std::string>{"the spoken words"});
    // The sizes are those of the two texts: "the spoken words" has 16 characters and "the spoken"
    // has 10.
    EXPECT_TRUE(logged("[DIAG] compose.rewrite truncated sid=5 Rewrite truncated: input=16 output=10 "
                       "finish_reason=length fallback=asr"));
    ASSERT_TRUE(lastRewrite());
    // The flag is also set for a cut reply, although no time ran out; the span's outcome tag tells
    // the two fallbacks apart.
    EXPECT_TRUE(lastRewrite()->timeoutFallbackUsed);
    const auto child = span->child("quillo.compose");
    EXPECT_EQ(child->tags["compose.rewrite.outcome"], "truncated_fallback");
    EXPECT_EQ(child->data["compose.rewrite.error"],
              core::SpanValue(std::string("Rewrite truncated: input=16 output=10 finish_reason=length")));
    // A cut reply is only logged, whereas the timeout also leaves a breadcrumb in the error
    // reporting.
    EXPECT_TRUE(fixture.reporting.breadcrumbs.empty());
}

TEST_F(ComposeExecutionTest, AFailedRewriteInsertsNothingAndKeepsTheTextToCopy)
{
    struct Case {
        const char *name;
        HttpResponse reply;
        std::string message;
    };
    // One failure comes with status 200 and one from the transport, because they take different
    // messages. Unlike a timeout or a cut reply, neither falls back to inserting the recognised
    // text.
    const std::vector<Case> cases{
        {"blank reply", HttpResponse::json(200, chatReply("  \n ")), "LLM returned empty response"},
        {"server error", HttpResponse::text(500, "overloaded"), "Network error: HTTP 500: overloaded"},
    };
    giveSharedToken("shared-token");
    // The cases share one model, insertion and history, so the empty checks below cover the
    // earlier case as well. The case name is part of the spoken text, which shows that
    // lastTranscription() belongs to this round and not the one before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.route(kChatPath, c.reply);
        fixture.recordingHUD.clearCalls();
        auto span = std::make_shared<ComposeExecutionSpan>("Compose Streaming", "quillo.compose.transcription");
        compose(std::string("keep me ") + c.name, false, span);

        EXPECT_TRUE(insertion.texts.empty());
        EXPECT_TRUE(history.items().empty());
        EXPECT_EQ(model().lastTranscription(), std::optional<std::string>(std::string("keep me ") + c.name));
        EXPECT_TRUE(hudCalled("showTransientError(Compose rewrite failed, " + c.message + ")"));
        // The error has to be shown before the processing display is ended, so the hide call must
        // be the last one recorded.
        EXPECT_EQ(fixture.recordingHUD.calls().back(), "finishProcessingAndHide(180ms)");
        EXPECT_EQ(fixture.recordingHUD.lastTransientErrorAutoHide(), 2200ms);
        const auto child = span->child("quillo.compose");
        EXPECT_EQ(child->tags["compose.rewrite.outcome"], "failed");
        EXPECT_EQ(child->data["compose.rewrite.error"], core::SpanValue(c.message));
        EXPECT_EQ(child->finishes, 1);
    }
}

TEST_F(ComposeExecutionTest, OutputThatTheReplacementRulesEmptyIsNotInserted)
{
    giveSharedToken("shared-token");
    fixture.settingsStore.setTextReplacementEnabled(true);
    // The rule matches the whole line and replaces it with nothing. The reply itself is not blank,
    // so it passes the check for an empty response and becomes empty only in post-processing.
    fixture.settingsStore.setTextReplacementDSL("re:.+ -> ''");
    server.route(kChatPath, HttpResponse::json(200, chatReply("all of it")));
    compose("all of it");
    EXPECT_TRUE(insertion.texts.empty());
    // "nil" is how the recording HUD writes a missing second line.
    EXPECT_TRUE(hudCalled("showTransientError(Compose output is empty., nil)"));
    EXPECT_EQ(fixture.recordingHUD.calls().back(), "finishProcessingAndHide(180ms)");
}

TEST_F(ComposeExecutionTest, BlankRecognisedTextIsNoSpeech)
{
    compose(" \n\t ");
    EXPECT_TRUE(server.requests().empty());
    // The whole list is compared, so this also proves that neither a processing display nor an
    // error was shown for blank text.
    EXPECT_EQ(fixture.recordingHUD.calls(), std::vector<std::string>{"showMini"});
    EXPECT_TRUE(insertion.texts.empty());
}

// Pending time.

TEST_F(ComposeExecutionTest, TheRewriteStaysPendingOnTheSubtitleLineForAtLeast220Milliseconds)
{
    giveSharedToken("shared-token");
    server.route(kChatPath, HttpResponse::json(200, chatReply("Rewritten text")));
    auto span = std::make_shared<ComposeExecutionSpan>("Compose Streaming", "quillo.compose.transcription");
    const auto done = startCompose("spoken text", true, span);
    // The reply arrives while the manual clock still stands at its start, so what is measured
    // afterwards is the remaining pending time and not the time of the request.
    ASSERT_TRUE(waitUntil([&] { return logged("compose.rewrite success"); }));
    fixture.clock.advance(50ms);
    // 50 + 169 = 219 ms, one short of the minimum. The text must still be held back although the
    // rewrite has long succeeded, and the next millisecond releases it.
    fixture.clock.advance(169ms);
    EXPECT_TRUE(insertion.texts.empty());
    EXPECT_FALSE(*done);
    fixture.clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"Rewritten text"});
    // In this mode the recognised text itself is shown as pending, in place of the spinner display
    // that other composes use.
    EXPECT_TRUE(hudCalled("showTranscribingPending(spoken text)"));
    EXPECT_FALSE(hudCalled("showComposeProcessing"));
    EXPECT_EQ(span->child("quillo.compose")->data["compose.hud.pending_mode"],
              core::SpanValue(std::string("text_shimmer")));
}

TEST_F(ComposeExecutionTest, TheSpinnerDoesNotWaitForThePendingTime)
{
    // Same reply as in the test above, but with pendingOnText left false. If the 220 ms applied
    // here as well, the compose could not end.
    giveSharedToken("shared-token");
    server.route(kChatPath, HttpResponse::json(200, chatReply("Rewritten text")));
    compose("spoken text"); // the clock never moves
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"Rewritten text"});
}

// The credential and its refresh.

TEST_F(ComposeExecutionTest, WithoutATokenAnAwaitedRefreshGivesTheSecondAttempt)
{
    // Both token sources start empty, so the first attempt to make a rewriter fails. The compose
    // then waits for the refresh, which takes this answer, and tries once more.
    fetcher.queued.push_back(readyWith("fresh-token"));
    server.route(kChatPath, HttpResponse::json(200, chatReply("Rewritten text")));
    compose("spoken text");

    EXPECT_EQ(fetcher.requests, 1);
    EXPECT_TRUE(logged("CloudToken: compose refresh awaiting reason=compose-rewriter-unavailable"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), std::optional<std::string>("Bearer fresh-token"));
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"Rewritten text"});
    // The token must not show up in a log message, even though the refresh itself is logged.
    for (const auto &message : fixture.messages())
        EXPECT_EQ(message.find("fresh-token"), std::string::npos) << message;
}

TEST_F(ComposeExecutionTest, WhenTheRefreshCannotHelpTheCloudAccessStateIsExplained)
{
    struct Case {
        const char *name;
        std::optional<Answer> answer;
        std::string hud;
    };
    // The cases differ in why no token results: the fetch fails, the backend refuses, or it
    // answers with a token under another key. The last refresh succeeds, yet the provider looks
    // under "openai_chat" and finds nothing, so the user is told to wait.
    const std::vector<Case> cases{
        {"network down",
         Answer(fail(auth::CloudTokenFetchError(async::Error{"test", 7, async::ErrorKind::Network, "down"}))),
         "showTransientError(Cloud engine is temporarily unavailable., Check network status and try again in a "
         "moment.)"},
        {"blocked", envelope(R"({"status": "blocked", "error": "machine_id_required"})"),
         "showPrompt(Machine identifier is unavailable. Open Settings to retry., Open Settings)"},
        {"ready without this provider's token", readyWith("asr-token", "asr"),
         "showTransientError(Cloud engine isn't ready yet., Token is still unavailable. Please try again in a moment.)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One answer per case, used up by the refresh that the compose awaits. The store is shared
        // by the cases and keeps its state from one to the next.
        fetcher.queued.push_back(*c.answer);
        fixture.recordingHUD.clearCalls();
        auto span = std::make_shared<ComposeExecutionSpan>("Compose Streaming", "quillo.compose.transcription");
        compose(std::string("unsent ") + c.name, false, span);

        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(insertion.texts.empty());
        EXPECT_TRUE(hudCalled(c.hud));
        EXPECT_EQ(fixture.recordingHUD.calls().back(), "finishProcessingAndHide(180ms)");
        EXPECT_EQ(model().lastTranscription(), std::optional<std::string>(std::string("unsent ") + c.name));
        const auto child = span->child("quillo.compose");
        EXPECT_EQ(child->tags["compose.rewrite.outcome"], "provider_unavailable");
        // The error field repeats the outcome here; the cause of the failed refresh appears only
        // in the display text.
        EXPECT_EQ(child->data["compose.rewrite.error"], core::SpanValue(std::string("provider_unavailable")));
    }
}

TEST_F(ComposeExecutionTest, TheBlockedPromptOpensTheSettings)
{
    ModelFixtureOptions o = options();
    // This test needs the real panel state, since the recording HUD used elsewhere keeps the call
    // but not the action behind the prompt's button.
    o.panelHUD = true;
    ModelFixture panelFixture(o);
    fetcher.queued.push_back(envelope(R"({"status": "blocked", "error": "machine_id_required"})"));
    bool done = false;
    panelFixture.model->composeTranscriptionAndFinish("unsent", std::nullopt, kSession, nullptr, false, {})
        .then([&done] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto phase = panelFixture.panel->state().phase();
    ASSERT_EQ(phase, hud::DynamicIslandPhase::prompt(QStringLiteral("Machine identifier is unavailable. Open Settings to retry."),
                                                     QStringLiteral("Open Settings")));
    // The button's action is held in the panel's retry slot, also for a prompt. Calling it stands
    // in for a press.
    panelFixture.panel->state().onRetry().call();
    EXPECT_EQ(panelFixture.mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::settings});
}

TEST_F(ComposeExecutionTest, ATokenIsNeverSentToAPlainHttpEndpointElsewhere)
{
    giveSharedToken("shared-token");
    // The copy keeps the provider's id, so update() replaces the stored entry and the chosen
    // provider stays the same while its address changes.
    auto remote = chatProvider;
    remote.kind = OpenAIChatProviderConfig("http://chat.example.com/v1", "test-model");
    fixture.providers.update(remote);
    // With the token withheld there is no credential, and without one no rewriter is made. The
    // token is in the cache throughout, so its absence cannot be the cause.
    EXPECT_FALSE(async::runToCompletion(model().makeComposeRewriter()));
    EXPECT_TRUE(logged("Compose: cloud token withheld from a chat endpoint that is not https"));

    // Over https too, the account's token goes only to its own service.
    remote.kind = OpenAIChatProviderConfig("https://chat.example.com/v1", "test-model");
    fixture.providers.update(remote);
    EXPECT_FALSE(async::runToCompletion(model().makeComposeRewriter()));
    EXPECT_TRUE(logged("Compose: cloud token withheld from a chat endpoint outside its service"));

    // The positive case: with the same token and key, a rewriter is made once the address belongs
    // to the service of that key.
    remote.kind = OpenAIChatProviderConfig("https://api.openai.com/v1", "test-model");
    fixture.providers.update(remote);
    const auto rewriter = async::runToCompletion(model().makeComposeRewriter());
    ASSERT_TRUE(rewriter);
    EXPECT_EQ(rewriter->apiKeyOverride(), std::optional<std::string>("shared-token"));
}

// The compose provider and its rewriter.

TEST_F(ComposeExecutionTest, TheComposeProviderIsTheChosenChatProviderOrTheDefault)
{
    EXPECT_EQ(model().selectedComposeProvider(), chatProvider);

    struct Case {
        const char *name;
        std::optional<AIProviderConfig> chosen;
    };
    const std::vector<Case> cases{
        {"a recogniser chosen as chat provider",
         AIProviderConfig{Uuid::random(), "Realtime", DashScopeRealtimeProviderConfig{"paraformer"}}},
        {"no chat provider at all", std::nullopt},
    };
    // The changes add up: the recogniser from the first case stays stored in the second. In the
    // first case the local chat provider is still stored too, yet it is not picked as a
    // substitute; the built-in default is.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chosen) {
            fixture.providers.add(*c.chosen);
            fixture.settingsStore.setChatProviderId(c.chosen->id);
        } else {
            fixture.providers.deleteProvider(chatProvider.id);
            fixture.settingsStore.setChatProviderId(std::nullopt);
        }
        const auto provider = model().selectedComposeProvider();
        EXPECT_EQ(provider.id, QuilloModel::defaultComposeProviderId());
        EXPECT_EQ(provider.name, "Qwen Flash");
        // std::get throws if the default were not a chat provider, which would end the test with a
        // failure.
        const auto &chat = std::get<OpenAIChatProviderConfig>(provider.kind.value());
        EXPECT_EQ(chat.model, "qwen3.5-plus");
    }
}

TEST(ComposeExecutionEndpoint, TheDefaultEndpointIsConfiguredAndDecidesTheTokenKey)
{
    const std::string buildDefault = auth::ComposeEndpointConfig::buildDefault().value_or("");
    // The build's own address is not fixed here, so its expected key is derived by the rule the
    // other cases show: an address with "dashscope" in it uses that key, others use "openai_chat".
    const std::string defaultKey = buildDefault.find("dashscope") != std::string::npos ? "dashscope" : "openai_chat";
    struct Case {
        std::optional<std::string> configured;
        std::string baseURL;
        std::string tokenKey;
    };
    // The first two addresses share the path "compatible-mode/v1" and differ in the host, so the
    // path cannot be what decides the key. The second also has blanks around it that must be
    // trimmed.
    for (const auto &c : {Case{"https://dashscope.example.cn/compatible-mode/v1",
                               "https://dashscope.example.cn/compatible-mode/v1", "dashscope"},
                          Case{" https://chat.example.com/compatible-mode/v1 ",
                               "https://chat.example.com/compatible-mode/v1", "openai_chat"},
                          // Neither names one: the address the build was configured with.
                          Case{std::nullopt, buildDefault, defaultKey}}) {
        SCOPED_TRACE(c.baseURL);
        // Environment variables belong to the whole process. The value is set before the model is
        // made and removed at the end of the round, so that it does not leak into other tests.
        if (c.configured)
            ::setenv("QUILLO_COMPOSE_BASE_URL", c.configured->c_str(), 1);
        else
            ::unsetenv("QUILLO_COMPOSE_BASE_URL");
        ModelFixture f;
        const auto provider = f.model->selectedComposeProvider();
        const auto &chat = std::get<OpenAIChatProviderConfig>(provider.kind.value());
        EXPECT_EQ(chat.baseURL, c.baseURL);
        EXPECT_EQ(chat.cloudTokenKey, c.tokenKey);
        EXPECT_EQ(provider.kind.cloudTokenKey(), std::optional<std::string>(c.tokenKey));
        ::unsetenv("QUILLO_COMPOSE_BASE_URL");
    }
}

TEST(ComposeExecutionEndpoint, TheEnvironmentWinsOverTheInformationFile)
{
    struct Case {
        const char *name;
        std::optional<std::string> environment;
        std::optional<reporting::InfoValue> information;
        std::optional<std::string> expected;
    };
    // A blank environment value still counts as set: it hides the information file and gives no
    // address. An information value that is not text is ignored. With nothing configured the
    // result is empty, so falling back to the build's default address is left to the caller.
    const std::vector<Case> cases{
        {"environment first", "https://env.example/compatible-mode/v1",
         reporting::InfoValue(std::string("https://info.example/compatible-mode/v1")),
         "https://env.example/compatible-mode/v1"},
        {"information file", std::nullopt, reporting::InfoValue(std::string(" https://info.example/v1 ")),
         "https://info.example/v1"},
        {"blank environment", " ", reporting::InfoValue(std::string("https://info.example/v1")), std::nullopt},
        {"not a text", std::nullopt, reporting::InfoValue(true), std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auth::ConfigSources sources;
        // Answers for this one variable only, so a lookup under a different name would come back
        // empty and fail the first case. The captured case outlives the sources, which exist for
        // one round.
        sources.env = [&c](const std::string &name) {
            return name == "QUILLO_COMPOSE_BASE_URL" ? c.environment : std::nullopt;
        };
        if (c.information)
            sources.info["QUILLO_COMPOSE_BASE_URL"] = *c.information;
        EXPECT_EQ(auth::ComposeEndpointConfig::baseURL(sources), c.expected);
    }
}

TEST_F(ComposeExecutionTest, AChatProviderWithoutATokenKeyGetsNoCredential)
{
    giveSharedToken("shared-token");
    // A token is filed under the empty key itself, so a plain lookup with the provider's empty key
    // would find one. The refusal must therefore come from the missing key.
    giveSharedToken("shared-token", "");
    auto keyless = chatProvider;
    std::get<OpenAIChatProviderConfig>(keyless.kind.value()).cloudTokenKey = "";
    fixture.providers.update(keyless);
    EXPECT_FALSE(async::runToCompletion(model().makeComposeRewriter()));
}

TEST_F(ComposeExecutionTest, TheCredentialComesFromTheSharedCacheThenTheStoreTrimmed)
{
    EXPECT_FALSE(async::runToCompletion(model().makeComposeRewriter()));

    // In the raw string the backslash and the n stay two characters, which the JSON parser turns
    // into a line break. The store thus receives a token with blanks on both sides.
    fetcher.queued.push_back(readyWith(R"(  store-token\n)"));
    async::runToCompletion(store.refresh());
    auto rewriter = async::runToCompletion(model().makeComposeRewriter());
    ASSERT_TRUE(rewriter);
    EXPECT_EQ(rewriter->apiKeyOverride(), std::optional<std::string>("store-token"));
    // The rewriter's own limit of 30 seconds is longer than the six seconds the compose waits, so
    // in a compose the shorter limit ends the wait first.
    EXPECT_EQ(rewriter->timeoutSeconds(), 30.0);
    EXPECT_EQ(rewriter->provider(), chatProvider);

    // A shared token of blanks only counts as missing, so the lookup goes on to the store instead
    // of sending an empty credential.
    giveSharedToken(" \n ");
    rewriter = async::runToCompletion(model().makeComposeRewriter());
    ASSERT_TRUE(rewriter);
    EXPECT_EQ(rewriter->apiKeyOverride(), std::optional<std::string>("store-token"));

    // Both sources now hold a usable token, and the shared cache wins.
    giveSharedToken("\tshared-token ");
    rewriter = async::runToCompletion(model().makeComposeRewriter());
    ASSERT_TRUE(rewriter);
    EXPECT_EQ(rewriter->apiKeyOverride(), std::optional<std::string>("shared-token"));
}

TEST_F(ComposeExecutionTest, ThePromptIsTheSelectedModesWithTheHotwordBlock)
{
    giveSharedToken("shared-token");
    domain::HotwordDocument document;
    document.groups.push_back(domain::HotwordGroup{Uuid::random(),
                                                   "Names",
                                                   {domain::HotwordEntry{Uuid::random(), "Quillo", std::nullopt, true},
                                                    domain::HotwordEntry{Uuid::random(), "Kubernetes", std::nullopt, true}},
                                                   true});
    ASSERT_TRUE(async::runToCompletion(fixture.hotwords.save(document)));
    fixture.settingsStore.setHotwordCorrectionEnabled(true);
    fixture.composeModes.addMode("Shout", "Make it loud.", "#FF0000");
    // The new mode is appended, so back() is the one just added; adding alone is not relied on to
    // select it.
    fixture.composeModes.selectMode(fixture.composeModes.modes().back().id);

    auto rewriter = async::runToCompletion(model().makeComposeRewriter());
    ASSERT_TRUE(rewriter);
    // The mode's own prompt comes first, then a line break and the hotword block, with the words
    // in document order joined by a comma and a space.
    EXPECT_EQ(rewriter->modeSystemPrompt(),
              "Make it loud.\nThe user has configured the following hotwords (proper nouns and technical terms). Use "
              "these to correct ASR misrecognitions \u2014 if the ASR output sounds like a hotword but is misspelled or "
              "split, correct it to the hotword form.\n<hotwords>Quillo, Kubernetes</hotwords>");

    // Hotword correction itself stays on; this setting alone must remove the block from compose
    // prompts.
    fixture.settingsStore.setDisableHotwordsInComposeMode(true);
    fixture.composeModes.setSelectedModeID(Uuid::random()); // a mode that no longer exists
    rewriter = async::runToCompletion(model().makeComposeRewriter());
    ASSERT_TRUE(rewriter);
    // A selected id without a mode falls back to the built-in rewrite mode, and the exact match
    // also shows that the hotword block is gone.
    EXPECT_EQ(rewriter->modeSystemPrompt(), ComposeMode::rewrite().systemPrompt);
}

TEST_F(ComposeExecutionTest, TheRewriteRecordsTheSelectedModeInItsContext)
{
    giveSharedToken("shared-token");
    fixture.composeModes.addMode("Shout", "Make it loud.", "#FF0000");
    // A copy, so the id and name to compare with stay valid whatever happens to the list of modes.
    const auto shout = fixture.composeModes.modes().back();
    fixture.composeModes.selectMode(shout.id);
    server.route(kChatPath, HttpResponse::json(200, chatReply("LOUD WORDS")));
    compose("loud words");
    EXPECT_EQ(lastSystemPrompt(), "Make it loud.");
    ASSERT_TRUE(lastRewrite());
    EXPECT_EQ(lastRewrite()->modeID, shout.id);
    EXPECT_EQ(lastRewrite()->modeName, "Shout");
}

// The refresh on compose begin.

TEST_F(ComposeExecutionTest, ABeginRefreshStartsOnlyWhileTheStoreIsIdleAndNoRewriterCanBeMade)
{
    // Renewing: nothing more is started.
    auto renewing = store.refresh();
    // The fetcher's queue is empty, so the refresh stays held and the store remains in the
    // renewing state until the test answers it.
    ASSERT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::renewing; }));
    async::runToCompletion(model().requestComposeCloudTokenRefreshIfNeeded("compose-begin"));
    EXPECT_EQ(fetcher.requests, 1);
    EXPECT_FALSE(logged("CloudToken: compose refresh requested"));
    // The answer holds a token under "asr" only. The store becomes idle again, but a rewriter for
    // the chat provider still cannot be made, which the next step needs.
    fetcher.heldAnswer = readyWith("asr-token", "asr");
    fetcher.held->set();
    ASSERT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::idle; }));

    // Idle: one refresh starts, and the call does not wait for it.
    fetcher.heldAnswer.reset();
    async::runToCompletion(model().requestComposeCloudTokenRefreshIfNeeded("compose-begin"));
    EXPECT_TRUE(logged("CloudToken: compose refresh requested reason=compose-begin"));
    // The fetch starts some time after the call has returned, so the count is waited for. It also
    // guarantees that a new held event exists before the test sets it.
    ASSERT_TRUE(waitUntil([&] { return fetcher.requests == 2; }));
    EXPECT_EQ(store.activity(), app::CloudAccessActivity::renewing);
    // This time the token is under the chat provider's key, so from here on a rewriter can be
    // made.
    fetcher.heldAnswer = readyWith("chat-token");
    fetcher.held->set();
    ASSERT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::idle; }));

    // A rewriter can be made: nothing is started.
    async::runToCompletion(model().requestComposeCloudTokenRefreshIfNeeded("compose-begin"));
    EXPECT_EQ(fetcher.requests, 2);
}

// The compose processing display and its fail-safe.

class ComposeExecutionFailSafeTest : public ComposeExecutionTest {
protected:
    ComposeExecutionFailSafeTest()
    {
        // Connects an interaction coordinator to the fixture's model, recorder and clock and hands
        // the boundary back through the last argument. The base class has built the fixture by
        // then.
        coordinator = EndFlowBoundary::install(fixture.model, fixture.recorder, fixture.clock, &boundary);
    }

    // A compose session whose runtime the coordinator keeps.
    std::uint64_t beginCompose()
    {
        // A press and a release start the session, and runDue() then runs what is due at the
        // present time without moving the clock.
        coordinator->onDown(false);
        coordinator->onUp();
        fixture.clock.runDue();
        const auto &runtime = coordinator->currentRuntime();
        EXPECT_TRUE(runtime);
        // The check before it is non-fatal, so a missing runtime gives session 0 instead of a null
        // dereference, and the next check reports the failure.
        const auto sid = runtime ? runtime->sessionID() : 0;
        EXPECT_TRUE(model().interactionDomain().sessionState.isComposeSessionActive(sid));
        return sid;
    }
    async::Duration failSafeLimit(std::uint64_t sid)
    {
        // The limit comes from the policy frozen for this session, so it has to be read while the
        // session is still there. The fail-safe runs two seconds longer than the compose timeout.
        const auto policy = model().interactionDomain().sessionState.frozenSessionPolicy(sid);
        EXPECT_TRUE(policy);
        return std::chrono::duration_cast<async::Duration>(policy->finalization.composeTimeout) + 2s;
    }

    std::shared_ptr<EndFlowBoundary> boundary;
    std::shared_ptr<interaction::InteractionCoordinator> coordinator;
};

TEST_F(ComposeExecutionFailSafeTest, AComposeStuckInProcessingIsEndedSafely)
{
    const auto sid = beginCompose();
    const auto limit = failSafeLimit(sid);
    // Copied because the session ends when the fail-safe fires, and the policy id is still needed
    // for the log line below.
    const auto policy = *model().interactionDomain().sessionState.frozenSessionPolicy(sid);
    model().showComposeProcessingHUD("compose-streaming-stop", sid);
    EXPECT_EQ(fixture.recordingHUD.state().phase(), hud::DynamicIslandPhase::composeProcessing());
    // One millisecond before the limit nothing may happen; the following step reaches it exactly.
    fixture.clock.advance(limit - 1ms);
    EXPECT_FALSE(logged("compose fail-safe triggered"));
    fixture.clock.advance(1ms);

    EXPECT_TRUE(logged("Interaction: compose fail-safe triggered sid=" + std::to_string(sid) + " policy_id=" +
                       policy.policyID + " timeout_ms=" +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
                       " reason=compose-streaming-stop"));
    EXPECT_FALSE(model().interactionDomain().sessionState.isComposeSessionActive(sid));
    EXPECT_EQ(fixture.recordingHUD.calls().back(), "showTransientError(Compose timed out, Session ended safely. Try again.)");
}

TEST_F(ComposeExecutionFailSafeTest, NoFailSafeFiresAfterTheInteractionFinished)
{
    const auto sid = beginCompose();
    const auto limit = failSafeLimit(sid);
    model().showComposeProcessingHUD("compose-streaming-stop", sid);
    // Finishing must also disarm the timer. The clock is then moved a second past the limit, so a
    // timer left running would have fired.
    model().finishInteraction(sid, true, true);
    fixture.recordingHUD.clearCalls();
    fixture.clock.advance(limit + 1s);
    EXPECT_FALSE(logged("compose fail-safe triggered"));
    EXPECT_FALSE(hudCalled("showTransientError(Compose timed out, Session ended safely. Try again.)"));
}

TEST_F(ComposeExecutionFailSafeTest, ANewerDisplayOrOneWithoutASessionReplacesTheFailSafe)
{
    const auto sid = beginCompose();
    const auto limit = failSafeLimit(sid);
    model().showComposeProcessingHUD("first", sid);
    // With a limit of 10 s, the first display would be due at 10 s and the second, shown at 5 s,
    // at 15 s. The next step goes just past 10 s, where only the first could fire, and the last
    // one past 15 s. The extra millisecond also covers what the halving rounds off.
    fixture.clock.advance(limit / 2);
    model().showComposeProcessingHUD("second", sid);
    fixture.clock.advance(limit / 2 + 1ms);
    EXPECT_FALSE(logged("compose fail-safe triggered")); // the first is gone
    fixture.clock.advance(limit / 2);
    EXPECT_TRUE(logged("reason=second"));

    const auto next = beginCompose();
    model().showComposeProcessingHUD("armed", next);
    // A display without a session cancels the running fail-safe and arms none, since there is no
    // session to end.
    model().showComposeProcessingHUD("ptt-file-stop", std::nullopt);
    fixture.clock.advance(failSafeLimit(next) + 1s);
    EXPECT_FALSE(logged("reason=armed"));
}

// A rewrite still held when its interaction ends (the selection switched
// under it, or the session finished) types nothing when it returns, not even
// the recognised text of its time-limit fallback.
TEST_F(ComposeExecutionFailSafeTest, ARewriteHeldPastTheEndOfItsInteractionInsertsNothing)
{
    giveSharedToken("shared-token");
    HttpResponse stalled = HttpResponse::json(200, chatReply("too late"));
    stalled.stallAfterBytes = 0;
    server.route(kChatPath, stalled);
    struct Ending {
        const char *name;
        std::function<void(std::uint64_t)> end;
    };
    // Two ways for the interaction to end under a running rewrite. Both are applied before the
    // time limit, so the rewrite returns to an interaction that is already over.
    const Ending endings[] = {
        {"converged_by_a_provider_switch", [this](std::uint64_t) { ModelTestAccess::converge(model(), "provider-switch"); }},
        {"session_finished", [this](std::uint64_t sid) { model().finishInteraction(sid, true, true); }},
    };
    // The server counts requests over the whole test, so the expected number grows with the
    // rounds: 1, then 2.
    std::size_t requests = 0;
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto sid = beginCompose();
        auto done = std::make_shared<bool>(false);
        model()
            .composeTranscriptionAndFinish("the spoken words", std::nullopt, sid, nullptr, false, core::InferenceTrace())
            .then([done] { *done = true; });
        // The interaction may only be ended once the rewrite is in flight; otherwise the compose
        // could stop at an earlier step than the one the log line names.
        ASSERT_TRUE(server.waitForRequests(++requests));
        ending.end(sid);
        // The reply stays stalled, so the time limit is what brings the rewrite back. Its fallback
        // would normally insert the recognised text, which must not happen here.
        fixture.clock.advance(6s); // the rewrite's time limit
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        EXPECT_TRUE(insertion.texts.empty());
        EXPECT_TRUE(history.items().empty());
        // The session id is new in each round, so this cannot match the line logged for the round
        // before.
        EXPECT_TRUE(logged("compose.rewrite dropped sid=" + std::to_string(sid) + " step=rewrite"));
    }
}

} // namespace
} // namespace quillo::orchestrator::testing
