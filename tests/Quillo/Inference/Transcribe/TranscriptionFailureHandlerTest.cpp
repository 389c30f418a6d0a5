/*
 * Checks what the failure handler does with each kind of decision, using dependencies that only
 * write down their calls. A transient failure shows one short message and a cancellation does
 * nothing. A failure to report is first sent through capture, and the id that comes back decides
 * the rest: with an id, feedback is queued and the report card is shown, without one a plain error
 * card appears. The tests run the handler to its end before they compare the recorded calls, so
 * order counts as well as content.
 */
#include "quillo/inference/transcribe/TranscriptionFailureHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::inference::transcribe;

namespace {

// Records every operation the handler calls, in order.
struct Recorder {
    // One entry per call, as the operation's name, a colon and its text; the cards put "|" between
    // title and body.
    std::vector<std::string> calls;
    std::optional<std::string> eventID; // what capture returns
    // Filled by either card, so a test can press dismiss after the handler has finished.
    std::function<void()> onDismiss;
    std::optional<std::string> feedbackEmail;
    // Stays zero unless a transient message was shown.
    async::Duration autoHide{};
    std::vector<std::optional<std::string>> captured; // name, model, log path
};

// Each lambda holds its own shared pointer to the recorder, so the recorder lives as long as a
// copy of these dependencies does.
TranscriptionFailureHandlingDependencies dependencies(std::shared_ptr<Recorder> r)
{
    TranscriptionFailureHandlingDependencies deps;
    deps.noSpeechErrorAutoHide = std::chrono::milliseconds(2200);
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. It
    // uses r again after the suspension, so the dependencies must stay alive until the capture
    // task ends.
    deps.capture = [r](TranscriptionFailure error, std::optional<std::string> name, std::optional<std::string> model,
                       std::optional<std::string> log) -> QCoro::Task<std::optional<std::string>> {
        r->calls.push_back("capture:" + localizedDescription(error));
        r->captured = {name, model, log};
        co_await async::resumeOnMainThread(); // sending takes a turn of the loop
        co_return r->eventID;
    };
    deps.enqueueAutoFeedback = [r](std::string id, std::optional<std::string> email) {
        r->calls.push_back("feedback:" + id);
        r->feedbackEmail = email;
    };
    deps.showTransientError = [r](std::string message, async::Duration hide) {
        r->calls.push_back("transient:" + message);
        r->autoHide = hide;
    };
    deps.showError = [r](std::string title, std::string message, std::function<void()> dismiss) {
        r->calls.push_back("error:" + title + "|" + message);
        r->onDismiss = std::move(dismiss);
    };
    deps.showErrorReport = [r](std::string title, std::string detail, std::function<void()> dismiss) {
        r->calls.push_back("report:" + title + "|" + detail);
        r->onDismiss = std::move(dismiss);
    };
    deps.showMiniHUD = [r] { r->calls.push_back("mini"); };
    return deps;
}

// The context is for a cloud provider with a name, so the texts shown to the user start with
// "Cloud: ".
TranscriptionFailureContext context(std::string email = "me@example.test")
{
    return TranscriptionFailureContext{"Cloud", "paraformer", false, "/logs/quillo-2026-01-01.log", std::move(email)};
}

struct HandlerCase {
    const char *name;
    TranscriptionFailure error;
    std::optional<std::string> eventID; // reporting on (an id) or off
    std::string email;
    std::vector<std::string> calls;
    std::optional<std::string> feedbackEmail;
};

class TranscriptionFailureHandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(TranscriptionFailureHandlerTest, CallsInOrder)
{
    const auto &c = GetParam();
    auto r = std::make_shared<Recorder>();
    r->eventID = c.eventID;
    // The context and the dependencies are temporaries that last until the end of this statement,
    // which covers the whole run of the task.
    async::runToCompletion(TranscriptionFailureHandler::handle(c.error, context(c.email), dependencies(r)));
    EXPECT_EQ(r->calls, c.calls);
    EXPECT_EQ(r->feedbackEmail, c.feedbackEmail);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionFailureHandlerTest,
    ::testing::Values(
        HandlerCase{"transient_shows_message_only", InferenceError::timeout(), "evt-1", "me@example.test",
                    {"transient:Cloud: Transcription server timed out. Check provider settings."}, std::nullopt},
        HandlerCase{"cancelled_does_nothing", InferenceError::cancelled(), "evt-1", "me@example.test", {}, std::nullopt},
        HandlerCase{"report_with_reporting_on",
                    InferenceError::serverError(401, "Unauthorized"),
                    "evt-1",
                    "  me@example.test \n",
                    {"capture:Server error (401): Unauthorized", "feedback:evt-1",
                     "report:Transcription failed|Cloud: Server error (401): Unauthorized"},
                    "me@example.test"},
        HandlerCase{"report_with_blank_email_sends_none",
                    InferenceError::providerUnavailable("Invalid WebSocket URL: wss://"),
                    "evt-2",
                    " \t ",
                    {"capture:Inference provider unavailable: Invalid WebSocket URL: wss://", "feedback:evt-2",
                     "report:Speech recognition unavailable|Cloud: Invalid WebSocket URL: wss://"},
                    std::nullopt},
        HandlerCase{"report_with_reporting_off_shows_error_card",
                    core::RealtimeAttemptFailure::providerUnresponsiveFinalize,
                    std::nullopt,
                    "me@example.test",
                    {"capture:The realtime provider stopped responding before transcription finished.",
                     "error:Transcription failed|Cloud: Transcription failed: The realtime provider stopped responding before transcription "
                     "finished."},
                    std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TranscriptionFailureHandlerDetailsTest, CaptureGetsTheContextAndTransientGetsTheAutoHide)
{
    auto r = std::make_shared<Recorder>();
    r->eventID = "evt";
    async::runToCompletion(TranscriptionFailureHandler::handle(InferenceError::serverError(500, "x"), context(), dependencies(r)));
    EXPECT_EQ(r->captured, (std::vector<std::optional<std::string>>{"Cloud", "paraformer", "/logs/quillo-2026-01-01.log"}));

    // A fresh recorder is needed because this failure is transient: it takes the path that shows a
    // message with the configured time of 2200 ms.
    auto t = std::make_shared<Recorder>();
    async::runToCompletion(TranscriptionFailureHandler::handle(InferenceError::networkError("down"), context(), dependencies(t)));
    EXPECT_EQ(t->autoHide, std::chrono::milliseconds(2200));
}

TEST(TranscriptionFailureHandlerDetailsTest, DismissReturnsToTheMiniHUDLater)
{
    // The two values cover both cards: with an id the dismiss action comes from showErrorReport,
    // without one from showError.
    for (const auto &eventID : {std::optional<std::string>("evt"), std::optional<std::string>()}) {
        auto r = std::make_shared<Recorder>();
        r->eventID = eventID;
        std::function<void()> dismiss;
        {
            async::runToCompletion(TranscriptionFailureHandler::handle(InferenceError::serverError(500, "x"), context(), dependencies(r)));
            dismiss = r->onDismiss; // the HUD keeps it after the handler is gone
        }
        ASSERT_TRUE(dismiss);
        // The mini HUD must not appear while the card is still up; only the dismiss action may
        // bring it back.
        EXPECT_NE(r->calls.back(), "mini");
        dismiss();
        EXPECT_EQ(r->calls.back(), "mini");
    }
}

TEST(TranscriptionFailureHandlerDetailsTest, MissingCaptureCountsAsReportingOff)
{
    auto r = std::make_shared<Recorder>();
    auto deps = dependencies(r);
    // An empty capture function must not be called. The handler goes on as if no id had come back:
    // no feedback, and the plain error card.
    deps.capture = nullptr;
    async::runToCompletion(TranscriptionFailureHandler::handle(InferenceError::serverError(500, "x"), context(), deps));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"error:Transcription failed|Cloud: Server error (500): x"}));
}

} // namespace
