/*
 * Recognises a finished recording with one HTTP POST to a chat completions endpoint. transcribe()
 * gathers the audio stream into one buffer and hands it to sendRecording(), which rejects empty
 * audio and picks the model; send() then builds the JSON body with the audio inlined as a data
 * URL, and parse() takes the text out of the reply. Each failure on that path comes back as an
 * InferenceError. The network manager and the clock come from the environment, with fallbacks set
 * in the constructor, so send() can dereference both.
 */
#include "quillo/inference/transcribe/realtime/ChatCompletionASRProvider.h"

#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Utf8Validity.h"
#include "quillo/core/CloudTokenDestination.h"
#include "quillo/core/HttpExchange.h"
#include "quillo/core/WholeRecording.h"
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kLogTag = "[ChatCompletionASR] ";

// Picks only the label for the data URL; the audio bytes are not converted here. Both PCM
// encodings share the WAV type.
std::string_view mimeType(AudioEncoding encoding)
{
    switch (encoding) {
    case AudioEncoding::pcm16:
    case AudioEncoding::pcmFloat:
    case AudioEncoding::wav:
        return "audio/wav";
    case AudioEncoding::opus:
        return "audio/opus";
    case AudioEncoding::mp3:
        return "audio/mpeg";
    case AudioEncoding::flac:
        return "audio/flac";
    case AudioEncoding::m4a:
        return "audio/mp4";
    case AudioEncoding::caf:
        return "audio/x-caf";
    }
    // Reached only by a value outside the encodings listed above.
    return "audio/wav";
}

// Adds the slash only when it is missing, so "/v1" and "/v1/" both become "/v1/chat/completions",
// and an empty path becomes "/chat/completions". Only the path is replaced; a query in the base
// address stays.
QUrl completionsURL(QUrl base)
{
    QString path = base.path();
    if (!path.endsWith('/'))
        path += '/';
    path += QStringLiteral("chat/completions");
    base.setPath(path);
    return base;
}

// The configured timeout in whole seconds, halves away from zero, at least
// one; values that are not numbers or too large for the clock are held to
// that range instead of overflowing.
std::int64_t wholeSeconds(double seconds)
{
    // In nanoseconds this is 1e18, which still fits a signed 64-bit count (about 9.2e18), so the
    // conversion in sessionPolicy() cannot overflow.
    constexpr double kLargest = 1e9; // about 31 years
    // NaN has to go first: it passes through std::clamp unchanged, and casting it to an integer is
    // undefined.
    if (std::isnan(seconds))
        return 1;
    // Clamping before the cast also tames infinities. 2.5 gives 3; 0.4 rounds to 0 and is then
    // lifted to 1, as is a negative value.
    const double rounded = std::round(std::clamp(seconds, -kLargest, kLargest));
    return std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 1);
}

} // namespace

ChatCompletionASRProvider::ChatCompletionASRProvider(ChatCompletionASRConfig config,
                                                     ChatCompletionASREnvironment environment)
    : m_config(std::move(config)), m_environment(std::move(environment))
{
    // The provider owns a manager only when none was supplied; the environment then points at the
    // owned one, so the rest of the code uses a single pointer either way.
    if (!m_environment.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_environment.network = m_ownNetwork.get();
    }
    if (!m_environment.clock)
        m_environment.clock = &async::SystemClock::shared();
}

ChatCompletionASRProvider::~ChatCompletionASRProvider() = default;

void ChatCompletionASRProvider::log(const std::string &line) const
{
    if (m_environment.log)
        m_environment.log(std::string(kLogTag) + line);
}

// Tells only whether a key is configured. No request is made, so a rejected key or an unreachable
// service still gives true.
QCoro::Task<bool> ChatCompletionASRProvider::isAvailable()
{
    co_return !m_config.apiKey.empty();
}

// Matching ignores case, but an unlisted language is returned in its original spelling: "Chinese"
// gives "zh", while "zh-CN" stays "zh-CN". An empty string or "auto" gives none, and send() then
// leaves the language out of the request.
std::optional<std::string> ChatCompletionASRProvider::mapLanguageCode(std::string_view language)
{
    const std::string lower = ascii::lowered(language);
    if (lower.empty() || lower == "auto")
        return std::nullopt;
    if (lower == "chinese" || lower == "zh")
        return "zh";
    if (lower == "english" || lower == "en")
        return "en";
    if (lower == "japanese" || lower == "ja")
        return "ja";
    if (lower == "korean" || lower == "ko")
        return "ko";
    return std::string(language);
}

// Base64 turns every 3 bytes into 4 characters, so 30 bytes of audio become 40 characters after
// the prefix, and the whole recording sits in memory as text.
std::string ChatCompletionASRProvider::dataURL(const QByteArray &audio, AudioFormat format)
{
    return "data:" + std::string(mimeType(format.encoding)) + ";base64," + audio.toBase64().toStdString();
}

core::TranscriptionPartStream ChatCompletionASRProvider::transcribe(core::AudioChunkStream audio, AudioFormat format,
                                                                    TranscriptionOptions options)
{
    // The callback holds `this`, so the provider must outlive the returned stream. The format and
    // options are captured by value because they are needed after this call has returned.
    return core::recogniseWholeRecording(
        std::move(audio), [this, format, options](QByteArray data, async::CancellationToken token) {
            return sendRecording(std::move(data), format, options, std::move(token));
        });
}

session::SessionPolicy ChatCompletionASRProvider::sessionPolicy(const session::SessionPolicyContext &context) const
{
    session::SessionPolicy policy;
    policy.capture.pushToTalkWatchdog = app::CaptureWatchdogPolicy::bounded(context.defaultPushToTalkWatchdogMs);
    // Without a default for compose, its capture has no time limit, unlike push-to-talk, which is
    // always bounded.
    policy.capture.composeWatchdog = context.defaultComposeWatchdogMs
                                         ? app::CaptureWatchdogPolicy::bounded(*context.defaultComposeWatchdogMs)
                                         : app::CaptureWatchdogPolicy::unlimited();
    // One configured timeout serves all three finalisation limits, because the answer comes from
    // the same single request in each case.
    const std::chrono::nanoseconds finalisation = std::chrono::seconds(wholeSeconds(m_config.timeoutSeconds));
    policy.finalization = session::SessionFinalizationPolicy{finalisation, finalisation, finalisation};
    policy.realtimeHealth = session::RealtimeSessionHealthPolicy(3s, 1);
    return policy;
}

QCoro::Task<Result<TranscriptionResult, InferenceError>>
ChatCompletionASRProvider::sendRecording(QByteArray data, AudioFormat format, TranscriptionOptions options,
                                         async::CancellationToken token)
{
    // An empty recording fails here, before anything is sent.
    if (data.isEmpty())
        co_return fail(InferenceError::transcriptionFailed("No audio data received"));

    // The request's model wins, then the configured default, then the built-in fallback. Only an
    // absent value falls through; an empty string counts as a choice.
    std::string model = options.modelId.value_or(m_config.defaultModel.value_or(std::string(kFallbackModel)));
    log("Sending " + std::to_string(data.size()) + " bytes to chat completion ASR (model=" + model + ")");
    auto sending = send(std::move(data), format, std::move(model), std::move(options), std::move(token));
    co_return co_await sending;
}

QCoro::Task<Result<TranscriptionResult, InferenceError>>
ChatCompletionASRProvider::send(QByteArray audioData, AudioFormat format, std::string model,
                                TranscriptionOptions options, async::CancellationToken token)
{
    const auto context = domain::HotwordPromptBuilder::buildContext(options.hotwords, kHotwordBudget);
    // Hotwords are advisory: running over the budget is logged and the request continues with the
    // terms that fitted. When nothing was cut, a line is still logged from 80 % of the budget,
    // such as 80 of 100 characters; the check for a positive budget prevents a division by zero.
    if (context.truncatedCount == 0) {
        if (context.characterBudget > 0 &&
            static_cast<double>(context.characterCount) / static_cast<double>(context.characterBudget) >= 0.8)
            log("Hotword context near budget for chat completion ASR: chars " + std::to_string(context.characterCount) +
                "/" + std::to_string(context.characterBudget));
    } else {
        log("Hotword context truncated for chat completion ASR: included " +
            std::to_string(context.includedTerms.size()) + "/" + std::to_string(context.normalizedTermCount) + " terms");
    }

    json messages = json::array();
    if (!context.context.empty())
        messages.push_back({{"role", "system"}, {"content", context.context}});
    // The explicit json::array matters: nlohmann reads a braced list of string-keyed pairs as an
    // object, and the content has to be an array holding one such object.
    messages.push_back(
        {{"role", "user"},
         {"content", json::array({{{"type", "input_audio"}, {"input_audio", {{"data", dataURL(audioData, format)}}}}})}});
    // The ITN switch is always sent, as true or false, whereas the language appears only when
    // mapLanguageCode() gives one.
    json asrOptions = {{"enable_itn", options.requestedProcessing.contains(AppliedProcessing::itn)}};
    if (options.language) {
        if (auto language = mapLanguageCode(*options.language))
            asrOptions["language"] = *language;
    }
    // Streaming is off because parse() expects the reply to be a single JSON document.
    const json body = {{"model", model}, {"stream", false}, {"messages", std::move(messages)}, {"asr_options", asrOptions}};

    QNetworkRequest request(completionsURL(m_config.baseURL));
    request.setRawHeader("Content-Type", "application/json");
    // A credential never goes out in the clear, except to this machine.
    const QString scheme = m_config.baseURL.scheme().toLower();
    // When neither condition holds, the request still goes out, but without the key.
    if (scheme == QStringLiteral("https") || core::isLoopbackAddress(m_config.baseURL))
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(m_config.apiKey));
    // The request's own 60 s idle limit, or the configured one when shorter;
    // the whole exchange may take twice the configured timeout.
    auto limits = core::HttpExchangeLimits::fromSeconds(m_config.timeoutSeconds);
    // A missing idle limit also becomes 60 s.
    limits.idle = limits.idle ? std::min<async::Duration>(*limits.idle, 60s) : async::Duration(60s);

    // By default dump() throws on text that is not valid UTF-8; the replace handler substitutes
    // the replacement character, so a malformed hotword or model name cannot throw out of the
    // coroutine.
    auto sent = core::sendHttpRequest(*m_environment.network, request, "POST",
                                      QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace)),
                                      *m_environment.clock, limits, token);
    auto response = co_await sent;
    if (!response) {
        // Timeouts and cancellations keep their own error kinds, so a caller can tell them from a
        // network fault.
        switch (response.error().kind) {
        case core::HttpExchangeError::Kind::timedOut:
            co_return fail(InferenceError::timeout());
        case core::HttpExchangeError::Kind::cancelled:
            co_return fail(InferenceError::cancelled());
        case core::HttpExchangeError::Kind::other:
            co_return fail(InferenceError::networkError(response.error().description));
        }
    }
    if (!response->status)
        co_return fail(InferenceError::networkError("Invalid response type"));
    // Only 200 counts as success; another 2xx status is reported as a server error too. The body
    // becomes the error text, unless it is not valid UTF-8.
    if (*response->status != 200) {
        const std::string_view raw(response->body.constData(), static_cast<std::size_t>(response->body.size()));
        const std::string text = unicode::isValidUtf8(raw) ? std::string(raw) : std::string("Unknown error");
        log("Chat completion ASR error (" + std::to_string(*response->status) + "): " + text);
        co_return fail(InferenceError::serverError(*response->status, text));
    }
    co_return parse(response->body, options.requestedProcessing);
}

// Checks the shape of each choice but takes the text from the first one only. A malformed later
// choice therefore fails the whole reply, even when the first was usable.
Result<TranscriptionResult, InferenceError> ChatCompletionASRProvider::parse(const QByteArray &data,
                                                                             AppliedProcessing requestedProcessing) const
{
    // A reply that does not decode is a failed transcription that says where.
    const auto undecodable = [](const std::string &problem) {
        return fail(InferenceError::transcriptionFailed("Invalid chat completion response: " + problem));
    };
    // With exceptions turned off, bad JSON yields a discarded value, which the next check turns
    // into an error.
    const json root = json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return undecodable("not a JSON object");
    const auto choices = root.find("choices");
    if (choices == root.end() || !choices->is_array())
        return undecodable("no \"choices\" array");
    std::optional<std::string> content;
    for (std::size_t i = 0; i < choices->size(); ++i) {
        const json &choice = (*choices)[i];
        const auto message = choice.is_object() ? choice.find("message") : choice.end();
        if (!choice.is_object() || message == choice.end() || !message->is_object())
            return undecodable("choices[" + std::to_string(i) + "] has no \"message\" object");
        const auto text = message->find("content");
        // Missing or null content is not malformed, so the loop goes on. If it was the first
        // choice, `content` stays unset and the check after the loop fails, whatever later choices
        // hold.
        if (text == message->end() || text->is_null())
            continue;
        if (!text->is_string())
            return undecodable("choices[" + std::to_string(i) + "].message.content is not a string");
        if (i == 0)
            content = text->get<std::string>();
    }
    // An empty string passes as a valid, silent result; an empty "choices" array ends here.
    if (!content)
        return fail(InferenceError::transcriptionFailed("No content in chat completion response"));
    TranscriptionResult result;
    result.text = std::move(*content);
    // Reported from what was requested; the reply itself is not consulted.
    if (requestedProcessing.contains(AppliedProcessing::itn))
        result.appliedProcessing = AppliedProcessing::itn;
    return result;
}

} // namespace quillo::inference::transcribe::realtime
