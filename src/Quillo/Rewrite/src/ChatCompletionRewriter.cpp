/*
 * Sends text to an OpenAI-style chat-completions endpoint and returns the cleaned text or a
 * RewriteError. rewriteText settles the endpoint and credential, builds the JSON with requestBody,
 * posts it, and gives a 2xx body to parseRewriteContent, which relies on the decoding helpers and
 * hands back the text with its finish reason. rewriteText then rejects empty answers and ones that
 * look cut off. rewrite wraps this for callers that expect async errors and gives cancellation the
 * last word. The coroutines read members after suspending, so the rewriter has to outlive a call
 * in flight.
 */
#include "quillo/rewrite/ChatCompletionRewriter.h"

#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/ComposeMode.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/Utf8Validity.h"
#include "quillo/core/CloudTokenDestination.h"
#include "quillo/core/HttpExchange.h"

namespace quillo::rewrite {
namespace {

using nlohmann::json;

constexpr std::string_view kToolName = "submit_rewrite";
constexpr std::string_view kLogTag = "[ComposeRewrite] ";

// Counts graphemes rather than bytes, so the token limit, the truncation test and the logged
// lengths share one unit: an accented letter counts as 1 even where UTF-8 needs several bytes for
// it.
std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(unicode::graphemeCount(text)); }

// A decoding problem, thrown inside the parser only and turned into its text.
struct DecodeProblem {
    std::string description;
};

// Treats an explicit JSON null like an absent key, so "content": null beside tool calls is no
// error. The pointer refers into object and is valid only while the parsed document lives.
const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A missing or null key gives nullopt, but a value of another type throws and so fails the whole
// parse. The where text only locates the value in that message.
std::optional<std::string> optionalString(const json &object, const char *key, const std::string &where)
{
    const json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw DecodeProblem{"Expected a string for \"" + std::string(key) + "\" at " + where + "."};
    return value->get<std::string>();
}

// Unlike optionalString, this treats absence as an error. The returned reference points into the
// caller's document and must not outlive it.
const json &requiredObject(const json &object, const char *key, const std::string &where)
{
    const json *value = member(object, key);
    if (!value)
        throw DecodeProblem{"No value for the required key \"" + std::string(key) + "\" at " + where + "."};
    if (!value->is_object())
        throw DecodeProblem{"Expected an object for \"" + std::string(key) + "\" at " + where + "."};
    return *value;
}

// The text of a message's content: the string itself, or the texts of its
// parts joined with nothing between them.
std::optional<std::string> contentText(const json &message, const std::string &where)
{
    const json *content = member(message, "content");
    // Absent content is nullopt, while an empty array ends as an empty string; parseRewriteContent
    // trims that to nothing and tries its next source.
    if (!content)
        return std::nullopt;
    if (content->is_string())
        return content->get<std::string>();
    if (!content->is_array())
        throw DecodeProblem{"Unsupported content format"};
    std::string text;
    std::size_t index = 0;
    for (const json &part : *content) {
        const std::string partWhere = where + ".content[" + std::to_string(index++) + "]";
        if (!part.is_object())
            throw DecodeProblem{"Unsupported content format"};
        // Called only for its type check: a non-string "type" throws, while an absent or
        // unfamiliar one passes.
        optionalString(part, "type", partWhere);
        // A part without text adds nothing, so the parts "Hel", one with no text, and "lo" give
        // "Hello".
        if (const auto piece = optionalString(part, "text", partWhere))
            text += *piece;
    }
    return text;
}

// The arguments text of every tool call of a message, in order.
std::vector<std::string> toolCallArguments(const json &message, const std::string &where)
{
    const json *calls = member(message, "tool_calls");
    if (!calls)
        return {};
    if (!calls->is_array())
        throw DecodeProblem{"Expected an array for \"tool_calls\" at " + where + "."};
    std::vector<std::string> arguments;
    std::size_t index = 0;
    for (const json &call : *calls) {
        const std::string callWhere = where + ".tool_calls[" + std::to_string(index++) + "]";
        if (!call.is_object())
            throw DecodeProblem{"Expected an object at " + callWhere + "."};
        // Each call has to be well formed although parseRewriteContent reads only the first one's
        // arguments: a second call without "function" fails the whole response.
        const json &function = requiredObject(call, "function", callWhere);
        const json *text = member(function, "arguments");
        if (!text || !text->is_string())
            throw DecodeProblem{"Expected a string for \"arguments\" at " + callWhere + ".function."};
        // The arguments are JSON packed inside a string. They stay plain text here and are parsed
        // later by parseToolCallArguments, where bad JSON leads to a fallback instead of an error.
        arguments.push_back(text->get<std::string>());
    }
    return arguments;
}

// One choice with its strings copied out, so it stays valid after decodeChoices drops the JSON
// document. The content and toolArguments fields come from the message object, text from the
// choice itself.
struct DecodedChoice {
    bool hasMessage = false;
    std::optional<std::string> content;
    std::vector<std::string> toolArguments;
    std::optional<std::string> text;
    std::optional<std::string> finishReason;
};

// Parses with exceptions off, so bad JSON shows up as a discarded value, while wrong shapes are
// thrown as DecodeProblem for parseRewriteContent to catch. All choices are decoded, so an
// ill-typed second one fails the response even though only the first is used later. An empty array
// is accepted and gives an empty vector.
std::vector<DecodedChoice> decodeChoices(std::string_view body)
{
    const json root = json::parse(body, nullptr, false);
    if (root.is_discarded())
        throw DecodeProblem{"The data is not valid JSON."};
    if (!root.is_object())
        throw DecodeProblem{"Expected an object at the top level."};
    const json *choices = member(root, "choices");
    if (!choices)
        throw DecodeProblem{"No value for the required key \"choices\"."};
    if (!choices->is_array())
        throw DecodeProblem{"Expected an array for \"choices\"."};
    std::vector<DecodedChoice> decoded;
    std::size_t index = 0;
    for (const json &choice : *choices) {
        const std::string where = "choices[" + std::to_string(index++) + "]";
        if (!choice.is_object())
            throw DecodeProblem{"Expected an object at " + where + "."};
        DecodedChoice out;
        if (const json *message = member(choice, "message")) {
            if (!message->is_object())
                throw DecodeProblem{"Expected an object for \"message\" at " + where + "."};
            out.hasMessage = true;
            out.content = contentText(*message, where + ".message");
            out.toolArguments = toolCallArguments(*message, where + ".message");
        }
        out.text = optionalString(choice, "text", where);
        out.finishReason = optionalString(choice, "finish_reason", where);
        decoded.push_back(std::move(out));
    }
    return decoded;
}

// Whitespace-only text counts as no text, which is what lets parseRewriteContent move on to its
// next source.
std::optional<std::string> nonEmptyTrimmed(std::string_view text)
{
    std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// Without a prompt the one of ComposeMode::rewrite() is used; an empty prompt that was passed in
// is kept as it is.
ChatCompletionRewriter::ChatCompletionRewriter(AIProviderConfig provider, std::optional<std::string> systemPrompt,
                                               std::optional<std::string> apiKeyOverride, double timeoutSeconds,
                                               ChatCompletionRewriterEnvironment environment)
    : m_provider(std::move(provider)),
      m_modeSystemPrompt(systemPrompt ? std::move(*systemPrompt) : ComposeMode::rewrite().systemPrompt),
      m_timeoutSeconds(timeoutSeconds),
      m_environment(std::move(environment))
{
    // A blank override stays set as an empty string, so rewriteText ends in noAPIKey for it and
    // does not fall back to the cloud token.
    if (apiKeyOverride)
        m_apiKeyOverride = unicode::trimmed(*apiKeyOverride);
}

void ChatCompletionRewriter::log(const std::string &line) const
{
    if (m_environment.log)
        m_environment.log(std::string(kLogTag) + line);
}

// Accepts either a base URL or a full endpoint. A path already ending in /chat/completions, in
// whatever letter case, is kept; otherwise the suffix is added, so a path of /v1 or /v1/ becomes
// /v1/chat/completions. Only the path is changed, so a query string survives. Empty or unparsable
// input gives nullopt.
std::optional<std::string> ChatCompletionRewriter::endpoint(std::string_view baseURL)
{
    if (baseURL.empty())
        return std::nullopt;
    QUrl url(QString::fromUtf8(baseURL.data(), static_cast<qsizetype>(baseURL.size())), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const std::string path = url.path().toStdString();
    if (ascii::lowered(path).ends_with("/chat/completions"))
        return url.toString(QUrl::FullyEncoded).toStdString();
    QString appended = url.path();
    // Adds the separator only where it is missing, which avoids a double slash and also covers an
    // empty path.
    if (!appended.endsWith('/'))
        appended += '/';
    appended += QStringLiteral("chat/completions");
    url.setPath(appended);
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// Scales the answer's limit with the input, with a floor of 256 so that short texts still leave
// room for the tool call's own JSON. For 100 characters the formula gives 175 + 20 = 195, so 256
// is used; for 1000 it gives 1770.
std::int64_t ChatCompletionRewriter::maxTokens(std::int64_t inputCharacters)
{
    const auto scaled = static_cast<std::int64_t>(std::floor(static_cast<double>(inputCharacters) * 1.75)) + 20;
    return std::max<std::int64_t>(scaled, 256);
}

std::string ChatCompletionRewriter::requestBody(const std::string &model, const std::string &systemPrompt,
                                                std::string_view text, bool disableThinking)
{
    const std::string userText = "<asr_output>\n" + std::string(text) + "\n</asr_output>";
    json tool = {
        {"type", "function"},
        {"function",
         {{"name", kToolName},
          {"description", "Submit the cleaned text"},
          {"parameters",
           {{"type", "object"},
            {"properties", {{"text", {{"type", "string"}, {"description", "The cleaned/rewritten text"}}}}},
            {"required", json::array({"text"})}}}}},
    };
    // The tool_choice entry names the one tool on offer, asking for the answer in its text
    // argument; parseRewriteContent still accepts prose from a server that replies otherwise.
    // Streaming is off because the reply is parsed as one whole JSON document.
    json body = {
        {"model", model},
        {"messages", json::array({json{{"role", "system"}, {"content", systemPrompt}},
                                  json{{"role", "user"}, {"content", userText}}})},
        {"stream", false},
        {"temperature", 0},
        {"tools", json::array({std::move(tool)})},
        {"tool_choice", {{"type", "function"}, {"function", {{"name", kToolName}}}}},
        {"max_tokens", maxTokens(characters(text))},
    };
    // The key is left out entirely unless asked for, since it is an extension to the common chat
    // format that another server might not accept.
    if (disableThinking)
        body["enable_thinking"] = false;
    // Invalid UTF-8 in the prompt or text becomes replacement characters; the library's default
    // strict handling would throw here.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> ChatCompletionRewriter::parseToolCallArguments(std::string_view arguments) const
{
    // A failed parse yields a discarded value, which is not an object, so broken JSON, a
    // non-object and a missing or non-string text all leave through the same branch below.
    const json decoded = json::parse(arguments, nullptr, false);
    const json *text = decoded.is_object() ? member(decoded, "text") : nullptr;
    if (!text || !text->is_string()) {
        // The arguments are the model's answer: only their size goes to the log.
        log("Failed to decode tool call arguments: length=" + std::to_string(characters(arguments)));
        return std::nullopt;
    }
    return nonEmptyTrimmed(text->get<std::string>());
}

// Searches the first choice in the order tool arguments, message content, choice text, and takes
// the first that is not blank. Only an undecodable body is a failure; a readable one without text
// succeeds with no content, which rewriteText turns into emptyResponse.
Result<ChatCompletionRewriter::RewriteContent, std::string>
ChatCompletionRewriter::parseRewriteContent(std::string_view body) const
{
    std::vector<DecodedChoice> choices;
    try {
        choices = decodeChoices(body);
    } catch (const DecodeProblem &problem) {
        return fail(problem.description);
    }
    if (choices.empty())
        return RewriteContent{};
    const DecodedChoice &choice = choices.front();
    if (choice.hasMessage && !choice.toolArguments.empty()) {
        if (auto text = parseToolCallArguments(choice.toolArguments.front()))
            return RewriteContent{std::move(text), choice.finishReason};
    }
    // Also reached when tool calls were present but the first one's arguments gave no usable text.
    if (choice.content) {
        // The content is the model's answer: only its size goes to the log.
        log("No tool_calls in response, falling back to message content: length=" +
            std::to_string(characters(*choice.content)));
        if (auto text = nonEmptyTrimmed(*choice.content))
            return RewriteContent{std::move(text), choice.finishReason};
    }
    if (choice.text) {
        if (auto text = nonEmptyTrimmed(*choice.text))
            return RewriteContent{std::move(text), choice.finishReason};
    }
    return RewriteContent{std::nullopt, choice.finishReason};
}

QCoro::Task<Result<std::string, RewriteError>> ChatCompletionRewriter::rewriteText(std::string selectedText,
                                                                                   async::CancellationToken cancel) const
{
    const auto *chat = std::get_if<OpenAIChatProviderConfig>(&m_provider.kind.value());
    if (!chat)
        co_return fail(RewriteError::noProvider());

    // Worked out first because the token's destination check needs it, yet a bad URL is reported
    // only after the credential checks: when both are missing, the caller sees noAPIKey.
    const auto url = endpoint(chat->baseURL);
    std::string credential;
    if (m_apiKeyOverride) {
        credential = *m_apiKeyOverride;
    } else {
        const auto key = m_provider.kind.cloudTokenKey();
        if (!key)
            co_return fail(RewriteError::noAPIKey());
        // The account's token goes only to its own service.
        if (url && !core::cloudTokenMayTravelTo(*key, QUrl(QString::fromStdString(*url), QUrl::StrictMode)))
            co_return fail(RewriteError::noAPIKey());
        const CloudTokenLookup &tokens = m_environment.tokens ? *m_environment.tokens : auth::CloudTokenCache::shared();
        auto token = tokens.get(*key);
        if (!token)
            co_return fail(RewriteError::noAPIKey());
        credential = std::move(*token);
    }
    // Catches a blank override as well as an empty token, so no request goes out with a bare
    // "Bearer " header.
    if (credential.empty())
        co_return fail(RewriteError::noAPIKey());

    if (!url)
        co_return fail(RewriteError::invalidBaseURL());

    const std::string body = requestBody(chat->model, m_modeSystemPrompt, selectedText, mentionsDashScope(chat->baseURL));

    QNetworkRequest request(QUrl(QString::fromStdString(*url), QUrl::StrictMode));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(credential));
    // Held in the coroutine frame so that a manager created here survives the wait for the
    // response; one from the environment is only borrowed.
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    QNetworkAccessManager *network = m_environment.network;
    if (!network) {
        ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork.get();
    }
    async::Clock &clock = m_environment.clock ? *m_environment.clock : async::SystemClock::shared();

    auto sent = core::sendHttpRequest(*network, request, "POST", QByteArray::fromStdString(body), clock,
                                      core::HttpExchangeLimits::fromSeconds(m_timeoutSeconds), cancel);
    auto response = co_await sent;
    if (!response)
        co_return fail(RewriteError::networkError(response.error().description));
    if (!response->status)
        co_return fail(RewriteError::networkError("Invalid response type"));

    const int status = *response->status;
    // The server's own text goes into the error for the caller to see. A body that is not valid
    // UTF-8 is replaced by a fixed phrase.
    if (status < 200 || status > 299) {
        const std::string_view raw(response->body.constData(), static_cast<std::size_t>(response->body.size()));
        const std::string text = unicode::trimmed(unicode::isValidUtf8(raw) ? raw : "Unknown server error");
        log("Compose rewrite HTTP " + std::to_string(status) + ": " + text);
        co_return fail(RewriteError::networkError("HTTP " + std::to_string(status) + ": " + text));
    }

    auto parsed = parseRewriteContent(std::string_view(response->body.constData(),
                                                       static_cast<std::size_t>(response->body.size())));
    if (!parsed)
        co_return fail(RewriteError::networkError("Failed to parse response: " + parsed.error()));
    if (!parsed->content || parsed->content->empty())
        co_return fail(RewriteError::emptyResponse());

    const std::int64_t inputLength = characters(selectedText);
    const std::int64_t outputLength = characters(*parsed->content);
    // An answer counts as cut off if the server says so or if it is shorter than half the input.
    // The division is whole-number: for 9 characters the bound is 4, so 4 pass and 3 do not. An
    // input of 1 has a bound of 0 and can fail only through the finish reason.
    const bool truncated = parsed->finishReason == "length" || outputLength < inputLength / 2;
    if (truncated) {
        log("Compose rewrite truncated: input=" + std::to_string(inputLength) + " output=" +
            std::to_string(outputLength) + " finish_reason=" + parsed->finishReason.value_or("nil"));
        co_return fail(RewriteError::truncated(inputLength, outputLength, parsed->finishReason));
    }
    std::string content = std::move(*parsed->content);
    co_return content;
}

QCoro::Task<async::AsyncResult<std::string>> ChatCompletionRewriter::rewrite(std::string selectedText,
                                                                            std::string /*instruction*/,
                                                                            async::CancellationToken cancel)
{
    auto running = rewriteText(std::move(selectedText), cancel);
    auto result = co_await running;
    // Checked before the result is looked at, so a cancelled call reports cancellation even if the
    // exchange ended in a network error or in a finished text.
    if (cancel.isCancelled())
        co_return fail(async::Error::cancelled());
    if (!result)
        co_return fail(result.error().toError());
    std::string text = std::move(*result);
    co_return text;
}

} // namespace quillo::rewrite
