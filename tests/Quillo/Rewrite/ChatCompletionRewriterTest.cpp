/*
 * Drives the chat rewriter against a loopback HTTP server and checks both ends: the request it
 * sends and the result or error it makes of the reply. The fixture's make() builds a rewriter over
 * a shared token map, clock and log list, while answer() first installs a canned reply and then
 * runs one rewrite to completion. A table of replies covers where the text is taken from and when
 * an answer is refused as truncated. The remaining tests cover HTTP failures, endpoint building,
 * the choice of credential, failures that must happen before anything is sent, and cancellation.
 */
#include "quillo/rewrite/ChatCompletionRewriter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/bridge/ComposeMode.h"
#include "quillo/testing/LoopbackHttpServer.h"

namespace quillo::rewrite {
namespace {

using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackHttpServer;

// Tokens held in a plain map. The rewriter gets a pointer to it, so a test can change the entries
// after the rewriter has been made and the next lookup sees them. An absent key gives nullopt, not
// an empty token.
class MapTokens final : public CloudTokenLookup {
public:
    std::optional<std::string> get(std::string_view key) const override
    {
        const auto it = tokens.find(std::string(key));
        return it == tokens.end() ? std::nullopt : std::optional(it->second);
    }
    std::map<std::string, std::string> tokens;
};

// Builds a reply whose answer sits in a tool call. The arguments are passed as a string because
// the protocol carries them as JSON text inside the JSON, so they need a second parse. Content is
// null, which leaves nothing to fall back to.
QByteArray toolReply(const std::string &arguments, const char *finishReason = "tool_calls")
{
    // json::array fixes the list type, which nlohmann would otherwise infer from the shape of the
    // braces.
    const json reply = {{"choices",
                         json::array({{{"finish_reason", finishReason},
                                       {"message",
                                        {{"content", nullptr},
                                         {"tool_calls", json::array({{{"type", "function"},
                                                                      {"function",
                                                                       {{"name", "submit_rewrite"},
                                                                        {"arguments", arguments}}}}})}}}}})}};
    return QByteArray::fromStdString(reply.dump());
}

// Content is taken as json rather than as a string so that the cases can also send a list of parts
// or a value of the wrong type, such as 5.
QByteArray contentReply(const json &content, const json &finishReason = "stop")
{
    return QByteArray::fromStdString(
        json{{"choices", json::array({{{"finish_reason", finishReason}, {"message", {{"content", content}}}}})}}.dump());
}

class ChatCompletionRewriterTest : public ::testing::Test {
protected:
    // A key override of nullopt makes the rewriter look for the cloud token, whereas any string,
    // even a blank one, counts as an override. The environment points at fixture members, so the
    // rewriter must not outlive the test.
    ChatCompletionRewriter make(std::string baseURL, std::optional<std::string> keyOverride = std::string("sk-test"),
                                std::optional<std::string> prompt = std::string("Clean it."))
    {
        AIProviderConfig provider{Uuid::random(), "Chat", OpenAIChatProviderConfig(std::move(baseURL), "chat-model")};
        ChatCompletionRewriterEnvironment environment;
        environment.tokens = &tokens;
        environment.clock = &clock;
        environment.log = [this](std::string_view line) { logs.emplace_back(line); };
        return ChatCompletionRewriter(std::move(provider), std::move(prompt), std::move(keyOverride), 30, environment);
    }

    // Stops at /v1 because the rewriter adds /chat/completions itself, which gives the path that
    // the routes use.
    std::string base() const { return server.url("/v1").toStdString(); }

    Result<std::string, RewriteError> rewrite(const ChatCompletionRewriter &rewriter, std::string text)
    {
        return async::runToCompletion(rewriter.rewriteText(std::move(text)));
    }

    // The route has to be in place before the rewrite runs. The input matters as well as the
    // reply: an output much shorter than the input is refused, so callers pass a text of similar
    // length when they expect success.
    Result<std::string, RewriteError> answer(HttpResponse response, std::string text = "hello world")
    {
        server.route("/v1/chat/completions", std::move(response));
        return rewrite(make(base()), std::move(text));
    }

    // Takes the latest request, so after several rewrites in one test it describes the last of
    // them.
    json sentBody() const
    {
        EXPECT_FALSE(server.requests().empty());
        return json::parse(server.requests().back().body.toStdString());
    }

    LoopbackHttpServer server;
    async::ManualClock clock;
    MapTokens tokens;
    // Lines are kept in the order they were logged; some tests compare the whole list, others just
    // the last entry.
    std::vector<std::string> logs;
};

TEST_F(ChatCompletionRewriterTest, SendsTheForcedToolRequestAndReadsTheToolArguments)
{
    const auto result = answer(HttpResponse::json(200, toolReply(R"({"text": "  A clean sentence.  "})")), "um a clean sentence");
    ASSERT_TRUE(result) << result.error().errorDescription();
    // The spaces around the text in the tool arguments are trimmed off.
    EXPECT_EQ(*result, "A clean sentence.");

    const auto &request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const json body = sentBody();
    const json expectedTool = {
        {"type", "function"},
        {"function",
         {{"name", "submit_rewrite"},
          {"description", "Submit the cleaned text"},
          {"parameters",
           {{"type", "object"},
            {"properties", {{"text", {{"type", "string"}, {"description", "The cleaned/rewritten text"}}}}},
            {"required", {"text"}}}}}}};
    // The whole body is compared, so an extra key fails the test as much as a missing one. The
    // user's text travels between asr_output marks, each on its own line, and the short input gets
    // the lowest token limit, 256.
    EXPECT_EQ(body, (json{{"model", "chat-model"},
                          {"messages", json::array({{{"role", "system"}, {"content", "Clean it."}},
                                                    {{"role", "user"}, {"content", "<asr_output>\num a clean sentence\n</asr_output>"}}})},
                          {"stream", false},
                          {"temperature", 0},
                          {"tools", json::array({expectedTool})},
                          {"tool_choice", {{"type", "function"}, {"function", {{"name", "submit_rewrite"}}}}},
                          {"max_tokens", 256}}));
    // nlohmann treats 0 and 0.0 as equal, so the comparison above would accept a floating-point
    // zero; this line insists on the integer.
    EXPECT_TRUE(body["temperature"].is_number_integer());
}

// One row of the table: a reply, the input it answers and the expected outcome. A set text means
// success, otherwise error applies.
struct ReplyCase {
    const char *name;
    QByteArray reply;
    std::string input;
    std::optional<std::string> text;  // the rewrite, or
    std::string error;                // the start of the error's description
};

// The shared fixture already derives from ::testing::Test, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class ChatCompletionReplyTest : public ChatCompletionRewriterTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ChatCompletionReplyTest, ReadsTheReply)
{
    const auto &c = GetParam();
    const auto result = answer(HttpResponse::json(200, c.reply), c.input);
    if (c.text) {
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(*result, *c.text);
    } else {
        ASSERT_FALSE(result) << *result;
        // Compared as a prefix, because a parse failure goes on with details after the colon that
        // the table does not pin down.
        EXPECT_EQ(result.error().errorDescription().substr(0, c.error.size()), c.error);
    }
}

// The text comes from the tool arguments, then the message content, then the choice's own text;
// blank content counts as absent, and parts are joined without a separator. An empty choices list
// is an empty response, while a missing one is a parse failure. An output under half the input's
// length is refused: for 10 characters, 4 fail and 5 pass. Lengths are in grapheme clusters, so
// two thumbs with skin tones count 2 against 4 Chinese characters, exactly half. A finish_reason
// of "length" is refused even at 10 of 10.
INSTANTIATE_TEST_SUITE_P(
    Replies, ChatCompletionReplyTest,
    ::testing::Values(
        ReplyCase{"arguments_not_json_fall_back_to_content",
                  QByteArray(R"({"choices":[{"message":{"content":" fallback text ","tool_calls":[{"function":{"arguments":"not json"}}]}}]})"),
                  "fallback text", std::string("fallback text"), {}},
        ReplyCase{"arguments_without_text_fall_back_to_content",
                  QByteArray(R"({"choices":[{"message":{"content":"from content","tool_calls":[{"function":{"arguments":"{\"other\":1}"}}]}}]})"),
                  "from content", std::string("from content"), {}},
        ReplyCase{"content_parts_are_joined", contentReply(json::array({{{"type", "text"}, {"text", "Pro"}}, {{"type", "text"}, {"text", "gramme"}}})),
                  "programme", std::string("Programme"), {}},
        ReplyCase{"choice_text_without_message", QByteArray(R"({"choices":[{"text":"  plain choice text ","finish_reason":"stop"}]})"),
                  "plain choice text", std::string("plain choice text"), {}},
        ReplyCase{"blank_content_falls_to_choice_text", QByteArray(R"({"choices":[{"message":{"content":"  "},"text":"choice"}]})"),
                  "choice", std::string("choice"), {}},
        ReplyCase{"empty_choices", QByteArray(R"({"choices":[]})"), "x", std::nullopt, "LLM returned empty response"},
        ReplyCase{"nothing_usable", QByteArray(R"({"choices":[{"message":{"content":null}}]})"), "x", std::nullopt,
                  "LLM returned empty response"},
        ReplyCase{"content_of_a_number", contentReply(5), "x", std::nullopt, "Network error: Failed to parse response: "},
        ReplyCase{"missing_choices", QByteArray(R"({"id":"x"})"), "x", std::nullopt, "Network error: Failed to parse response: "},
        ReplyCase{"not_json", QByteArray("<html>"), "x", std::nullopt, "Network error: Failed to parse response: "},
        ReplyCase{"finish_reason_length_refused_at_full_length", contentReply("0123456789", "length"), "0123456789",
                  std::nullopt, "Rewrite truncated: input=10 output=10 finish_reason=length"},
        ReplyCase{"ten_to_four_is_truncated", contentReply("abcd"), "0123456789", std::nullopt,
                  "Rewrite truncated: input=10 output=4 finish_reason=stop"},
        ReplyCase{"ten_to_five_is_kept", contentReply("abcde"), "0123456789", std::string("abcde"), {}},
        ReplyCase{"one_character_input_accepts_any_output", contentReply("z"), "a", std::string("z"), {}},
        ReplyCase{"lengths_count_grapheme_clusters", contentReply("👍🏽👍🏽"), "你好世界", std::string("👍🏽👍🏽"), {}},
        ReplyCase{"no_finish_reason_reads_nil", QByteArray(R"({"choices":[{"message":{"content":"ab"}}]})"), "0123456789",
                  std::nullopt, "Rewrite truncated: input=10 output=2 finish_reason=nil"}),
    [](const auto &row) { return std::string(row.param.name); });

// The input repeats the content so that the length check passes and only the fallback is tested.
TEST_F(ChatCompletionRewriterTest, FallbackLogLinesGiveLengthsNotTheAnswer)
{
    const auto result = answer(HttpResponse::json(200, QByteArray(R"({"choices":[{"message":{"content":"secret words","tool_calls":[{"function":{"arguments":"secret args"}}]}}]})")),
                               "secret words");
    ASSERT_TRUE(result);
    // The failed decoding is logged first, then the fallback. "secret args" has 11 characters and
    // "secret words" 12, so the lines help with diagnosis without putting dictated text in the
    // log.
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "[ComposeRewrite] Failed to decode tool call arguments: length=11",
                        "[ComposeRewrite] No tool_calls in response, falling back to message content: length=12"}));
}

TEST_F(ChatCompletionRewriterTest, HttpFailuresCarryTheTrimmedBody)
{
    auto unauthorised = answer(HttpResponse::text(401, "  invalid key\n"));
    ASSERT_FALSE(unauthorised);
    EXPECT_EQ(unauthorised.error().errorDescription(), "Network error: HTTP 401: invalid key");
    EXPECT_EQ(logs.back(), "[ComposeRewrite] Compose rewrite HTTP 401: invalid key");

    // The bytes 0xFF and 0xFE are never valid in UTF-8, so the body cannot be shown as text and a
    // fixed message takes its place. The explicit size of 6 covers both of them plus " bad".
    auto broken = answer(HttpResponse::text(500, QByteArray("\xff\xfe bad", 6)));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().errorDescription(), "Network error: HTTP 500: Unknown server error");
}

// The suffix is added once: a trailing slash is not doubled, and a path that already ends in it,
// in any letter case, is left alone. An address that cannot be parsed gives nullopt.
TEST_F(ChatCompletionRewriterTest, EndpointAndThinkingRules)
{
    EXPECT_EQ(ChatCompletionRewriter::endpoint("https://api.example.com/v1"), "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(ChatCompletionRewriter::endpoint("https://api.example.com/v1/"), "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(ChatCompletionRewriter::endpoint("https://api.example.com/v1/Chat/Completions"),
              "https://api.example.com/v1/Chat/Completions");
    // The suffix goes into the path, ahead of the query, and is not simply appended to the string.
    EXPECT_EQ(ChatCompletionRewriter::endpoint("https://api.example.com/v1?x=1"),
              "https://api.example.com/v1/chat/completions?x=1");
    EXPECT_EQ(ChatCompletionRewriter::endpoint(""), std::nullopt);
    EXPECT_EQ(ChatCompletionRewriter::endpoint("http://exa mple.com/"), std::nullopt);

    // Through the wire: an upper-case endpoint path is used as given; a base
    // URL that names DashScope in any case turns thinking off.
    server.route("/DashScope/V1/CHAT/COMPLETIONS", HttpResponse::json(200, contentReply("hello world")));
    ASSERT_TRUE(rewrite(make(server.url("/DashScope/V1/CHAT/COMPLETIONS").toStdString()), "hello world"));
    EXPECT_EQ(sentBody()["enable_thinking"], false);

    server.route("/v1/chat/completions", HttpResponse::json(200, contentReply("hello world")));
    ASSERT_TRUE(rewrite(make(base()), "hello world"));
    // For other base URLs the key is left out altogether instead of being sent as true.
    EXPECT_FALSE(sentBody().contains("enable_thinking"));
}

// The limit has a floor: 100 characters still get 256, 137 are just past it with 259, and 200 get
// 370.
TEST_F(ChatCompletionRewriterTest, MaxTokensGrowWithTheInput)
{
    EXPECT_EQ(ChatCompletionRewriter::maxTokens(100), 256);
    EXPECT_EQ(ChatCompletionRewriter::maxTokens(137), 259);
    EXPECT_EQ(ChatCompletionRewriter::maxTokens(200), 370);
    const std::string input(200, 'a');
    // The reply echoes the 200-character input so that it is not refused as truncated.
    server.route("/v1/chat/completions", HttpResponse::json(200, contentReply(input)));
    ASSERT_TRUE(rewrite(make(base()), input));
    EXPECT_EQ(sentBody()["max_tokens"], 370);
}

// Each case lacks one thing the rewriter needs, and the last line proves that none of them reached
// the server.
TEST_F(ChatCompletionRewriterTest, FailsBeforeSendingWithoutProviderKeyOrAddress)
{
    // The route would answer properly, so a request sent by mistake shows up in the request list.
    server.route("/v1/chat/completions", HttpResponse::json(200, contentReply("never")));
    AIProviderConfig asr{Uuid::random(), "ASR", ChatCompletionASRProviderConfig{base(), "m", false}};
    ChatCompletionRewriterEnvironment environment;
    environment.tokens = &tokens;
    // Built by hand because make() can only produce a chat provider. This one is a speech
    // recognition provider, which the rewriter does not accept even though a key is given.
    const ChatCompletionRewriter notChat(asr, std::nullopt, std::string("key"), 30, environment);
    EXPECT_EQ(rewrite(notChat, "x").error(), RewriteError::noProvider());
    EXPECT_EQ(RewriteError::noProvider().errorDescription(), "No rewrite provider configured");

    // The blank override is trimmed to an empty string but still counts as given, so it ends in a
    // missing key rather than in a fall back to the token.
    const auto spaces = make(base(), std::string("   \n"));
    EXPECT_EQ(spaces.apiKeyOverride(), std::string());
    tokens.tokens["openai_chat"] = "cloud-token"; // not consulted when an override is given
    EXPECT_EQ(rewrite(spaces, "x").error().errorDescription(), "API key not set for provider");

    tokens.tokens.clear();
    EXPECT_EQ(rewrite(make(base(), std::nullopt), "x").error(), RewriteError::noAPIKey());
    // A key is supplied here, which leaves the empty address as the only cause of failure.
    EXPECT_EQ(rewrite(make("", std::string("key")), "x").error().errorDescription(), "Invalid base URL for provider");
    EXPECT_TRUE(server.requests().empty());
}

// With neither override nor prompt, both defaults apply: the stored token becomes the bearer
// credential and the built-in rewrite mode supplies the system prompt. The loopback address is one
// the token may be sent to.
TEST_F(ChatCompletionRewriterTest, WithoutAnOverrideTheCloudTokenIsTheCredential)
{
    tokens.tokens["openai_chat"] = "cloud-token";
    server.route("/v1/chat/completions", HttpResponse::json(200, contentReply("hello world")));
    const auto rewriter = make(base(), std::nullopt, std::nullopt);
    EXPECT_EQ(rewriter.modeSystemPrompt(), ComposeMode::rewrite().systemPrompt);
    ASSERT_TRUE(rewrite(rewriter, "hello world"));
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer cloud-token");
}

TEST_F(ChatCompletionRewriterTest, TheCloudTokenIsNotLookedUpForAnEndpointOutsideItsService)
{
    tokens.tokens["openai_chat"] = "cloud-token";
    // A token is in the map, so noAPIKey shows that the address ruled it out. The first names
    // another host; the second names the OpenAI host but over plain http.
    for (const char *address : {"https://chat.example.com/v1", "http://api.openai.com/v1"})
        EXPECT_EQ(rewrite(make(address, std::nullopt), "x").error(), RewriteError::noAPIKey()) << address;
    // The user's own key goes where the user said.
    server.route("/v1/chat/completions", HttpResponse::json(200, contentReply("hello world")));
    // The token is still in the map, and the override wins over it.
    ASSERT_TRUE(rewrite(make(base(), std::string("sk-own")), "hello world"));
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-own");
}

TEST_F(ChatCompletionRewriterTest, CommandRewriterFormGivesTheUniformError)
{
    server.route("/v1/chat/completions", HttpResponse::json(200, QByteArray(R"({"choices":[]})")));
    auto rewriter = make(base());
    // Calling through the interface checks the form its callers see, where the rewriter's own
    // error type is turned into a description and a domain.
    platform::CommandRewriter &command = rewriter;
    const auto result = async::runToCompletion(command.rewrite("hello", "ignored"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, "LLM returned empty response");
    EXPECT_EQ(result.error().domain, "quillo.rewrite");
}

TEST_F(ChatCompletionRewriterTest, CancellingAbortsTheRequest)
{
    HttpResponse stalled = HttpResponse::json(200, contentReply("hello world"));
    // Holds the reply back from its first byte, so the request is still unanswered when it is
    // cancelled.
    stalled.stallAfterBytes = 0;
    server.route("/v1/chat/completions", stalled);
    const auto rewriter = make(base());
    async::CancellationSource cancel;
    auto task = rewriter.rewriteText("hello world", cancel.token());
    // Waiting for the request first makes sure that the cancellation hits one in flight, not one
    // that was never sent.
    ASSERT_TRUE(server.waitForRequests(1));
    cancel.cancel();
    const auto result = async::runToCompletion(std::move(task));
    ASSERT_FALSE(result);
    // Cancellation has no error kind of its own here; it is reported as a network error.
    EXPECT_EQ(result.error().errorDescription(), "Network error: cancelled");
}

} // namespace
} // namespace quillo::rewrite
