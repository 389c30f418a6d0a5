// The compose rewriter: which chat provider rewrites compose text, where its
// credential comes from, the rewriter made for the selected compose mode, and
// the two ways the compose flow asks for a fresh cloud token (one that only
// starts a refresh, one that waits for it). A cloud token is only ever handed
// to an https endpoint (plain http only on this machine's loopback).
#include "quillo/orchestrator/QuilloModel.h"

#include <QUrl>

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/ComposeEndpointConfig.h"
#include "quillo/bridge/ComposeMode.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/core/CloudTokenDestination.h"
#include "quillo/core/Logger.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

// Provider choice, credential lookup and construction form one chain: makeComposeRewriter picks a
// provider, resolves its token, adds hotwords to the mode's prompt, and yields no rewriter when
// the token is absent. Both refresh methods use that same construction to find out whether a token
// is missing, so the rules live in one place. The waiting one builds again after the refresh to
// learn whether it helped. The fallback endpoint is remembered in the model, while tokens are
// looked up anew on each build.
constexpr double kRewriterRequestTimeoutSeconds = 30.0;
constexpr const char *kDefaultComposeProviderName = "Qwen Flash";
constexpr const char *kDefaultComposeModel = "qwen3.5-plus";

// Terms "Foo" and "Bar" end up as "<hotwords>Foo, Bar</hotwords>". An empty list would still
// produce the instruction around an empty tag pair, so the caller tests for that first.
std::string hotwordBlock(const std::vector<std::string> &terms)
{
    std::string joined;
    for (const auto &term : terms) {
        if (!joined.empty())
            joined += ", ";
        joined += term;
    }
    return "\nThe user has configured the following hotwords (proper nouns and technical terms). Use these to "
           "correct ASR misrecognitions \u2014 if the ASR output sounds like a hotword but is misspelled or split, "
           "correct it to the hotword form.\n<hotwords>" +
           joined + "</hotwords>";
}

// Why the account's token under `key` may not travel to this chat endpoint;
// nothing when it may.
std::optional<std::string> credentialWithheld(const AIProviderConfig &provider, const std::string &key)
{
    const auto *chat = std::get_if<OpenAIChatProviderConfig>(&provider.kind.value());
    if (!chat)
        return std::nullopt; // other kinds do not talk to a chat endpoint here
    // StrictMode does not repair malformed text the way QUrl's tolerant default does, so
    // surrounding whitespace is trimmed beforehand.
    const QUrl url(QString::fromStdString(unicode::trimmed(chat->baseURL)), QUrl::StrictMode);
    if (core::cloudTokenMayTravelTo(key, url))
        return std::nullopt;
    // The refusal is already decided here and only its wording is chosen: plain http to a remote
    // host gives the first text, https to a host outside the service gives the second.
    if (url.scheme().toLower() != QStringLiteral("https") && !core::isLoopbackAddress(url))
        return std::string("that is not https");
    return std::string("outside its service");
}

// Absent, empty and whitespace-only text all become nullopt, and " abc " becomes "abc", so callers
// need a single test.
std::optional<std::string> nonBlankTrimmed(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = unicode::trimmed(*text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

} // namespace

AIProviderConfig QuilloModel::defaultComposeProvider() const
{
    // Two optionals are nested: the outer one records that resolution has run, the inner one
    // whether it found a URL. A failed resolution is therefore remembered too and gives an empty
    // base URL below.
    if (!m_defaultComposeBaseURL)
        m_defaultComposeBaseURL = auth::ComposeEndpointConfig::resolvedBaseURL();
    return {defaultComposeProviderId(), kDefaultComposeProviderName,
            OpenAIChatProviderConfig(m_defaultComposeBaseURL->value_or(std::string()), kDefaultComposeModel)};
}

AIProviderConfig QuilloModel::selectedComposeProvider() const
{
    auto chosen = m_settings.chatProvider(m_providerStore);
    // A missing choice and a provider of another kind both fall through to the default, so callers
    // get a chat provider either way.
    if (chosen && chosen->kind.kindCase() == ProviderKind::Case::openaiChat)
        return *chosen;
    return defaultComposeProvider();
}

std::optional<std::string> QuilloModel::resolvedComposeAPIKey(const AIProviderConfig &provider) const
{
    // A provider whose kind names no token key gets no credential here, and makeComposeRewriter
    // then builds nothing for it.
    const auto key = provider.kind.cloudTokenKey();
    if (!key || key->empty())
        return std::nullopt;
    // The destination is checked before either lookup, so a withheld token is not even read.
    if (const auto why = credentialWithheld(provider, *key)) {
        m_logger.log("Compose: cloud token withheld from a chat endpoint " + *why);
        return std::nullopt;
    }
    // The cache wins over the store, but a blank cached entry counts as a miss and the store is
    // still asked.
    if (auto cached = nonBlankTrimmed(auth::CloudTokenCache::shared().get(*key)))
        return cached;
    if (auto *store = m_env.cloudTokenStore)
        return nonBlankTrimmed(store->token(*key));
    return std::nullopt;
}

QCoro::Task<std::optional<rewrite::ChatCompletionRewriter>> QuilloModel::makeComposeRewriter()
{
    // The coroutine suspends below, and this reference keeps the model alive until it finishes.
    auto self = shared_from_this();
    auto provider = selectedComposeProvider();
    if (provider.kind.kindCase() != ProviderKind::Case::openaiChat)
        co_return std::nullopt;
    auto credential = resolvedComposeAPIKey(provider);
    if (!credential)
        co_return std::nullopt;
    // Provider, credential and prompt are all fixed before the suspension, so switching the mode
    // while the hotwords load does not change this rewriter.
    std::string prompt = m_composeModeStore.selectedMode().systemPrompt;
    auto resolving = resolvedHotwords(core::TranscriptionPipelineContext::Source::compose);
    const auto hotwords = co_await resolving;
    if (!hotwords.empty())
        prompt += hotwordBlock(hotwords);
    rewrite::ChatCompletionRewriterEnvironment environment;
    // The clock and the logger are passed as plain pointers, so both must outlive the rewriter.
    environment.clock = &m_clock;
    environment.log = [logger = &m_logger](std::string_view line) { logger->log(std::string(line)); };
    co_return rewrite::ChatCompletionRewriter(std::move(provider), std::move(prompt), std::move(credential),
                                              kRewriterRequestTimeoutSeconds, std::move(environment));
}

QCoro::Task<> QuilloModel::requestComposeCloudTokenRefreshIfNeeded(const std::string &reason)
{
    auto self = shared_from_this();
    auto making = makeComposeRewriter();
    if (co_await making)
        co_return;
    auto *store = m_env.cloudTokenStore;
    // The provider is read again because the selection may have changed during the wait. A store
    // that is already busy is left alone, so no second refresh is started on top of the first.
    if (!store || !selectedComposeProvider().kind.needsCloudToken() ||
        store->activity() != app::CloudAccessActivity::idle)
        co_return;
    m_logger.log("CloudToken: compose refresh requested reason=" + reason);
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        auth::CloudTokenStore *tokens = nullptr;
        // The lock ends with this if statement, leaving just the store pointer, so a slow refresh
        // does not keep the model alive.
        if (auto model = weak.lock())
            tokens = model->m_env.cloudTokenStore;
        if (!tokens)
            co_return;
        co_await tokens->refresh();
    });
}

QCoro::Task<bool> QuilloModel::refreshComposeCloudTokenIfNeeded(const std::string &reason)
{
    auto self = shared_from_this();
    auto making = makeComposeRewriter();
    if (co_await making)
        co_return true;
    auto *store = m_env.cloudTokenStore;
    // Unlike the variant that does not wait, this one has no idle check and awaits the refresh
    // even when the store is busy.
    if (!store || !selectedComposeProvider().kind.needsCloudToken())
        co_return false;
    m_logger.log("CloudToken: compose refresh awaiting reason=" + reason);
    co_await store->refresh();
    // The refresh itself is not asked for a result. Building again answers the question, and gives
    // false if the token is still blank or withheld.
    auto again = makeComposeRewriter();
    co_return (co_await again).has_value();
}

} // namespace quillo::orchestrator
