/*
 * Checks the rules for recovering from a failed realtime attempt: which providers to try and in
 * what order, whether an error means a failed connection or an unresponsive provider, and which
 * error is finally reported. The planner's functions are static and take their input as arguments,
 * so the tests are mostly tables of inputs and expected results and need no server or event loop.
 * The final message depends on the same kinds of failure, with a text of its own for an attempt
 * that sent no audio.
 */
#include <gtest/gtest.h>

#include "quillo/inference/transcribe/realtime/ManagedRealtimeRecoveryPlanner.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using core::RealtimeAttemptFailure;
using Planner = ManagedRealtimeRecoveryPlanner;

// Puts n in the last of the 16 bytes and leaves the others zero, so equal numbers give equal ids.
// idOf(99) below therefore matches none of the configurations.
Uuid idOf(std::uint8_t n)
{
    Uuid::Bytes bytes{};
    bytes[15] = n;
    return Uuid(bytes);
}

// The name follows from the number, so provider 2 shows up as P2 in the expected lists.
AIProviderConfig provider(std::uint8_t n, ProviderKind kind) { return {idOf(n), "P" + std::to_string(n), std::move(kind)}; }

std::vector<std::string> names(const std::vector<AIProviderConfig> &configs)
{
    std::vector<std::string> out;
    for (const auto &config : configs)
        out.push_back(config.name);
    return out;
}

// For providerUnavailable the bare detail is returned, which is where the planner puts its
// message. A variant that holds no InferenceError gives a marker that equals none of the expected
// texts.
std::string text(const ManagedRealtimeError &error)
{
    const auto *inference = std::get_if<InferenceError>(&error);
    if (!inference)
        return "<not an inference error>";
    return inference->kind() == InferenceError::Kind::providerUnavailable ? inference->detail() : inference->describe();
}

// Of these five, only P2 and P4 may appear in a fallback list; P1, P3 and P5 are of kinds that the
// planner filters out.
const AIProviderConfig chat = provider(1, OpenAIChatProviderConfig("https://x", "m"));
const AIProviderConfig dashscope = provider(2, DashScopeRealtimeProviderConfig{"m"});
const AIProviderConfig builtin = provider(3, BuiltinProviderConfig{"turbo"});
const AIProviderConfig volcengine = provider(4, VolcengineRealtimeProviderConfig{});
const AIProviderConfig asr = provider(5, ChatCompletionASRProviderConfig{"https://y", "m", false});

TEST(ManagedRealtimeRecoveryPlannerTest, OrdersRealtimeProvidersWithTheSelectedFirst)
{
    const std::vector all{chat, dashscope, builtin, volcengine, asr};
    // The selected provider moves to the front and the others keep their list order, so P2, P4
    // with P4 selected becomes P4, P2.
    EXPECT_EQ(names(Planner::orderedFallbackProviders(volcengine.id, all)), (std::vector<std::string>{"P4", "P2"}));
    // An id of a filtered kind, an unknown id and no id at all have the same effect: the list
    // order stands.
    EXPECT_EQ(names(Planner::orderedFallbackProviders(asr.id, all)), (std::vector<std::string>{"P2", "P4"}));
    EXPECT_EQ(names(Planner::orderedFallbackProviders(idOf(99), all)), (std::vector<std::string>{"P2", "P4"}));
    EXPECT_EQ(names(Planner::orderedFallbackProviders(std::nullopt, all)), (std::vector<std::string>{"P2", "P4"}));
    EXPECT_TRUE(Planner::orderedFallbackProviders(std::nullopt, {}).empty());
    // Selecting a provider does not exempt it from the filter, so P1 is left out even as the
    // selected one.
    EXPECT_TRUE(Planner::orderedFallbackProviders(chat.id, {chat, builtin, asr}).empty());
}

TEST(ManagedRealtimeRecoveryPlannerTest, ARepeatedIdKeepsItsFirstOccurrence)
{
    // Both configurations are of realtime kinds, so it is the repeated id alone that removes the
    // second.
    AIProviderConfig first{idOf(7), "first", OpenAIRealtimeProviderConfig{"wss://a", "m"}};
    AIProviderConfig second{idOf(7), "second", DashScopeRealtimeProviderConfig{"m"}};
    EXPECT_EQ(names(Planner::orderedFallbackProviders(std::nullopt, {dashscope, first, second})),
              (std::vector<std::string>{"P2", "first"}));
    // The selected id is the repeated one: its first configuration leads.
    EXPECT_EQ(names(Planner::orderedFallbackProviders(idOf(7), {dashscope, first, second})),
              (std::vector<std::string>{"first", "P2"}));
}

TEST(ManagedRealtimeRecoveryPlannerTest, ClassifiesConnectAndUnresponsiveFailures)
{
    // No row sets both flags: an error is a connection failure, an unresponsive provider or
    // neither.
    struct Case {
        ManagedRealtimeError error;
        bool connect;
        bool unresponsive;
    };
    // The text of a transcriptionFailed error is matched without regard to case, but its spacing
    // counts: with two blanks after No, the complete result message matches nothing. The kind
    // counts as well, so a serverError saying ws connect is not a connection failure.
    const std::vector<Case> cases{
        {InferenceError::providerUnavailable("down"), true, false},
        {InferenceError::networkError("refused"), true, false},
        {InferenceError::transcriptionFailed("WS CONNECT failed"), true, false},
        {InferenceError::transcriptionFailed("Realtime connection timed out. Please try again."), true, false},
        {InferenceError::transcriptionFailed("No ASR Text Received"), false, true},
        {InferenceError::transcriptionFailed("no realtime transcription events received"), false, true},
        {InferenceError::transcriptionFailed("No complete result received"), false, true},
        {InferenceError::transcriptionFailed("No  complete result received"), false, false},
        {InferenceError::transcriptionFailed("something else"), false, false},
        {InferenceError::serverError(500, "ws connect"), false, false},
        {InferenceError::timeout(), false, true},
        {InferenceError::cancelled(), false, false},
        {RealtimeAttemptFailure::providerUnresponsiveFinalize, false, true},
        {RealtimeAttemptFailure::noAudioFrameSent, false, false},
        {RealtimeAttemptFailure::noSpeechDetected, false, false},
        {files::FileError{}, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Planner::isRealtimeConnectFailure(cases[i].error), cases[i].connect) << "case " << i;
        EXPECT_EQ(Planner::isRealtimeUnresponsiveFailure(cases[i].error), cases[i].unresponsive) << "case " << i;
    }
}

TEST(ManagedRealtimeRecoveryPlannerTest, PromotesTheFinalError)
{
    struct Case {
        ManagedRealtimeError error;
        // Goes into the message; when it is missing or blank, the text speaks of the realtime
        // provider instead.
        std::optional<std::string> name;
        // Affects the connection message: 3 gives "any realtime provider", while 1 and 0 both give
        // "the realtime provider".
        int count;
        std::string expected;
    };
    // Names are trimmed, so Qwen loses the blanks and line breaks around it, and a name of three
    // blanks counts as missing. A timeout reads the same as providerUnresponsiveFinalize, whereas
    // a failure for want of text says that the provider stopped responding.
    const std::vector<Case> cases{
        {InferenceError::networkError("x"), "A", 3, "Could not connect to any realtime provider. Please try again."},
        {InferenceError::networkError("x"), "A", 1, "Could not connect to the realtime provider. Please try again."},
        {InferenceError::providerUnavailable("x"), "A", 0,
         "Could not connect to the realtime provider. Please try again."},
        {RealtimeAttemptFailure::providerUnresponsiveFinalize, " \n Qwen \n", 1,
         "Qwen timed out while finishing transcription. Please try again."},
        {RealtimeAttemptFailure::providerUnresponsiveFinalize, "   ", 1,
         "The realtime provider timed out while finishing transcription. Please try again."},
        {RealtimeAttemptFailure::providerUnresponsiveFinalize, std::nullopt, 1,
         "The realtime provider timed out while finishing transcription. Please try again."},
        {RealtimeAttemptFailure::noAudioFrameSent, "A", 1,
         "Realtime capture never delivered audio to the session. Please try again."},
        {InferenceError::timeout(), "A", 2, "A timed out while finishing transcription. Please try again."},
        {InferenceError::transcriptionFailed("no ASR text received"), "A", 1,
         "A stopped responding before a usable transcript was received. Please try again."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto promoted = Planner::promotedFinalError(cases[i].error, cases[i].name, cases[i].count);
        // Whatever alternative went in, a promoted error comes out as an InferenceError of kind
        // providerUnavailable. The ASSERT guards the pointer, which is dereferenced next.
        const auto *inference = std::get_if<InferenceError>(&promoted);
        ASSERT_TRUE(inference) << "case " << i;
        EXPECT_EQ(inference->kind(), InferenceError::Kind::providerUnavailable) << "case " << i;
        EXPECT_EQ(text(promoted), cases[i].expected) << "case " << i;
    }
}

TEST(ManagedRealtimeRecoveryPlannerTest, PassesOtherErrorsThroughUnchanged)
{
    // The name and the count passed below must have no effect on these errors. They include a
    // server error and a transcriptionFailed whose text matches no known phrase.
    const std::vector<ManagedRealtimeError> unchanged{RealtimeAttemptFailure::noSpeechDetected,
                                                      InferenceError::cancelled(), InferenceError::serverError(503, "busy"),
                                                      InferenceError::transcriptionFailed("nothing useful")};
    for (const auto &error : unchanged) {
        const auto promoted = Planner::promotedFinalError(error, "A", 2);
        // The index shows that the variant still holds the same alternative, so noSpeechDetected
        // has not been turned into an InferenceError with a similar text.
        EXPECT_EQ(promoted.index(), error.index());
        EXPECT_EQ(core::describe(promoted), core::describe(error));
    }
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
