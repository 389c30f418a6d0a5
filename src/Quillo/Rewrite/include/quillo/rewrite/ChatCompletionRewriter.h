#pragma once
// Rewrites one piece of dictated text through an OpenAI-compatible
// chat-completion endpoint: the text goes out inside <asr_output> tags under a
// compose mode's system prompt, the model is made to answer through the one
// tool "submit_rewrite", and the cleaned text it passes there comes back (or
// its plain message text when it answers without the tool). Answers that were
// cut off are refused. An immutable value: every call makes its own request
// (and its own network manager unless one is given). Call and await on a
// thread with an event loop; the token cache may be read from any thread.
#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/bridge/Result.h"
#include "quillo/platform/CommandRewriter.h"
#include "quillo/rewrite/RewriteError.h"

namespace quillo::rewrite {

// What a rewriter talks through; empty members take the process's own.
struct ChatCompletionRewriterEnvironment {
    const CloudTokenLookup *tokens = nullptr;   // default: the process's cloud-token cache
    QNetworkAccessManager *network = nullptr;   // default: one made for each call
    async::Clock *clock = nullptr;              // default: the system clock (overall request limit)
    std::function<void(std::string_view)> log;  // lines for the daily log; none: not logged
};

class ChatCompletionRewriter final : public platform::CommandRewriter {
public:
    // The model's answer as read from a reply: the cleaned text and the
    // choice's finish reason.
    struct RewriteContent {
        std::optional<std::string> content;
        std::optional<std::string> finishReason;
    };

    // No `systemPrompt` means the built-in rewrite mode's prompt. A given key
    // override is stored trimmed of white space and line breaks.
    ChatCompletionRewriter(AIProviderConfig provider, std::optional<std::string> systemPrompt,
                           std::optional<std::string> apiKeyOverride, double timeoutSeconds,
                           ChatCompletionRewriterEnvironment environment = {});

    const AIProviderConfig &provider() const { return m_provider; }
    const std::string &modeSystemPrompt() const { return m_modeSystemPrompt; }
    const std::optional<std::string> &apiKeyOverride() const { return m_apiKeyOverride; }
    double timeoutSeconds() const { return m_timeoutSeconds; }

    // The rewrite of `selectedText`, or the first failure in the order of
    // RewriteError's cases. A cancelled token aborts the request; the rewrite
    // then fails as a network error carrying "cancelled".
    QCoro::Task<Result<std::string, RewriteError>> rewriteText(std::string selectedText,
                                                               async::CancellationToken cancel = {}) const;

    // The command-rewriter form: `instruction` is not used (the system prompt
    // carries it); failures as the uniform error, a cancellation as one.
    QCoro::Task<async::AsyncResult<std::string>> rewrite(std::string selectedText, std::string instruction,
                                                         async::CancellationToken cancel = {}) override;

    // The endpoint for a base URL: unchanged when its path already ends with
    // "/chat/completions" (any case), else with "chat/completions" appended;
    // nothing when the text is not a URL.
    static std::optional<std::string> endpoint(std::string_view baseURL);
    // The request body for `text` (compact JSON).
    static std::string requestBody(const std::string &model, const std::string &systemPrompt, std::string_view text,
                                   bool disableThinking);
    // max(floor(characters × 1.75) + 20, 256).
    static std::int64_t maxTokens(std::int64_t inputCharacters);
    // Reads a reply body; fails with the decoding problem's description.
    Result<RewriteContent, std::string> parseRewriteContent(std::string_view body) const;

private:
    void log(const std::string &line) const;
    std::optional<std::string> parseToolCallArguments(std::string_view arguments) const;

    AIProviderConfig m_provider;
    std::string m_modeSystemPrompt;
    std::optional<std::string> m_apiKeyOverride;
    double m_timeoutSeconds = 30;
    ChatCompletionRewriterEnvironment m_environment;
};

} // namespace quillo::rewrite
