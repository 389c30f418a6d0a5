/*
 * Turns a transcription request into prompt token ids and the model's reply back into text and
 * language. A single template lays out the prompt and feeds either a builder of ids or a plain
 * string, which keeps both forms in the same order. Instances come from create, which first checks
 * that the chat and audio tokens exist and that the audio ids agree with the model's config.
 * Parsing is static and needs no loaded vocabulary.
 */
#include "quillo/asr/Qwen3ASRTokenizer.h"

#include <algorithm>

#include "quillo/bridge/Unicode.h"

namespace quillo::asr {

namespace {

constexpr std::string_view kAsrTextEnd = "</asr_text>";
constexpr std::string_view kEndOfText = "<|endoftext|>";
constexpr std::string_view kLanguagePrefix = "language ";

// `what` must not be empty: an empty string is found at every position, and the loop would never
// end.
void removeAll(std::string &text, std::string_view what)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string withoutAsrMarkers(std::string text)
{
    removeAll(text, Qwen3ASRTokenizer::asrTextMarker);
    removeAll(text, kAsrTextEnd);
    return text;
}

// Encodes the prompt piece by piece: runs of text with added-token matching
// off, and the prompt's own tokens by id (or as text when the tokenizer does
// not have them, which then encodes exactly as the whole prompt text would).
class PromptBuilder {
public:
    explicit PromptBuilder(const BpeTokenizer &tokenizer) : m_tokenizer(tokenizer) {}

    // Text is gathered and not encoded at once, because token boundaries can depend on
    // neighbouring characters: "system\n", the context and its line break are encoded as one run.
    void text(std::string_view t) { m_run += t; }
    void token(std::string_view t)
    {
        if (auto id = m_tokenizer.addedTokenId(t)) {
            // The waiting text must be encoded first, or its ids would land after this token.
            flush();
            m_ids.push_back(*id);
        } else {
            m_run += t;
        }
    }
    // Moves the ids out, so a builder serves for one prompt.
    std::vector<std::int32_t> finish()
    {
        flush();
        return std::move(m_ids);
    }

private:
    void flush()
    {
        if (m_run.empty())
            return;
        // With matching off, a context that spells out a marker such as the end of a turn stays
        // ordinary text and cannot change the prompt's structure.
        auto ids = m_tokenizer.encode(m_run, SpecialTokens::Ignore);
        m_ids.insert(m_ids.end(), ids.begin(), ids.end());
        m_run.clear();
    }

    const BpeTokenizer &m_tokenizer;
    std::vector<std::int32_t> m_ids;
    std::string m_run;
};

// The prompt's pieces in order, fed to a builder (text) or a string.
template <class Sink>
void writePrompt(Sink &&sink, std::int64_t numAudioTokens, std::optional<std::string_view> language,
                 std::optional<std::string_view> context)
{
    // A context of nothing but whitespace trims to empty and adds no line to the system turn.
    const std::string contextPart = context ? unicode::trimmed(*context) : std::string();
    const bool noLanguage = !language || unicode::isBlank(*language) || lowerAscii(*language) == "auto";

    sink.token(Qwen3ASRTokenizer::imStartToken);
    sink.text("system\n");
    if (!contextPart.empty()) {
        sink.text(contextPart);
        sink.text("\n");
    }
    sink.token(Qwen3ASRTokenizer::imEndToken);
    sink.text("\n");
    sink.token(Qwen3ASRTokenizer::imStartToken);
    sink.text("user\n");
    sink.token(Qwen3ASRTokenizer::audioStartToken);
    for (std::int64_t i = 0; i < numAudioTokens; ++i)
        sink.token(Qwen3ASRTokenizer::audioPadToken);
    sink.token(Qwen3ASRTokenizer::audioEndToken);
    sink.token(Qwen3ASRTokenizer::imEndToken);
    sink.text("\n");
    sink.token(Qwen3ASRTokenizer::imStartToken);
    sink.text("assistant\n");
    // For "English" the prompt ends in "language English" followed by the transcript marker, so
    // the model continues with the transcript itself.
    if (!noLanguage) {
        sink.text(kLanguagePrefix);
        sink.text(*language);
    }
    // create does not require this marker as an added token. Without an id it joins the text run
    // before it.
    sink.token(Qwen3ASRTokenizer::asrTextMarker);
}

// Offers the same two calls as PromptBuilder, but writes tokens as their spelling.
struct TextSink {
    std::string out;
    void text(std::string_view t) { out += t; }
    void token(std::string_view t) { out += t; }
};

Qwen3ASRError tokenizerError(std::string message)
{
    return {Qwen3ASRErrorKind::TokenizerLoadFailed, std::move(message)};
}

} // namespace

// Gives "English" for " English " and nothing for blank text or "AUTO"; letter case is otherwise
// kept.
std::optional<std::string> normalizeLanguage(const std::optional<std::string> &language)
{
    if (!language)
        return std::nullopt;
    std::string trimmed = unicode::trimmed(*language);
    if (trimmed.empty() || lowerAscii(trimmed) == "auto")
        return std::nullopt;
    return trimmed;
}

Qwen3ASRTokenizer::Qwen3ASRTokenizer(BpeTokenizer tokenizer, const Qwen3ASRConfig &config)
    : m_tokenizer(std::move(tokenizer)), m_audioTokenId(config.audioTokenId),
      m_audioStartTokenId(config.audioStartTokenId), m_audioEndTokenId(config.audioEndTokenId),
      m_eosTokenIds{151645, 151643}
{
    // Reads the member, since the parameter has been moved from. The tokenizer's own end token
    // joins the two fixed ids, and a repeated id changes nothing.
    if (auto eos = m_tokenizer.eosTokenId())
        m_eosTokenIds.insert(*eos);
}

Result<Qwen3ASRTokenizer, Qwen3ASRError> Qwen3ASRTokenizer::load(const std::filesystem::path &folder,
                                                                 const Qwen3ASRConfig &config)
{
    auto tokenizer = BpeTokenizer::load(folder);
    if (!tokenizer)
        return fail(tokenizer.error());
    return create(std::move(*tokenizer), config);
}

// Fails on the first missing token or differing id, naming the token in the message.
Result<Qwen3ASRTokenizer, Qwen3ASRError> Qwen3ASRTokenizer::create(BpeTokenizer tokenizer, const Qwen3ASRConfig &config)
{
    std::int32_t ids[5] = {};
    const std::string_view tokens[5] = {imStartToken, imEndToken, audioStartToken, audioEndToken, audioPadToken};
    for (int i = 0; i < 5; ++i) {
        auto id = tokenizer.addedTokenId(tokens[i]);
        if (!id)
            return fail(tokenizerError(std::string(tokens[i]) + " is not a token of this tokenizer"));
        ids[i] = *id;
    }
    // Same order as the last three entries of `tokens`, hence the offset of 2 below. The prompt is
    // written with the tokenizer's ids while audio positions are searched with the config's, so a
    // difference would leave the audio unfound.
    const std::int64_t expected[3] = {config.audioStartTokenId, config.audioEndTokenId, config.audioTokenId};
    for (int i = 0; i < 3; ++i)
        if (ids[i + 2] != expected[i])
            return fail(tokenizerError(std::string(tokens[i + 2]) + " has id " + std::to_string(ids[i + 2]) +
                                       " in the tokenizer but " + std::to_string(expected[i]) + " in config.json"));
    return Qwen3ASRTokenizer(std::move(tokenizer), config);
}

std::vector<std::int32_t> Qwen3ASRTokenizer::buildPrompt(std::int64_t numAudioTokens,
                                                         std::optional<std::string_view> language,
                                                         std::optional<std::string_view> context) const
{
    PromptBuilder builder(m_tokenizer);
    writePrompt(builder, numAudioTokens, language, context);
    return builder.finish();
}

std::string Qwen3ASRTokenizer::promptText(std::int64_t numAudioTokens, std::optional<std::string_view> language,
                                          std::optional<std::string_view> context)
{
    TextSink sink;
    writePrompt(sink, numAudioTokens, language, context);
    return std::move(sink.out);
}

// Markers in the text become their single ids here, unlike text placed in a prompt.
std::vector<std::int32_t> Qwen3ASRTokenizer::encode(std::string_view text) const
{
    return m_tokenizer.encode(text, SpecialTokens::Match);
}

std::string Qwen3ASRTokenizer::decode(std::span<const std::int32_t> ids) const
{
    return m_tokenizer.decode(ids);
}

bool Qwen3ASRTokenizer::isEosToken(std::int64_t id) const
{
    return m_eosTokenIds.count(id) > 0;
}

// Splits a reply into transcript and language. Without a leading language line the whole reply is
// the transcript and the language is unset.
ParsedOutput Qwen3ASRTokenizer::parseOutput(std::string_view generated)
{
    std::string text(generated);
    for (std::string_view marker : {imStartToken, imEndToken, audioStartToken, audioEndToken, audioPadToken, kEndOfText})
        removeAll(text, marker);

    // Transcript markers ahead of the language line do not hide it.
    std::size_t start = 0;
    // Repeats until a pass finds no marker, so they may come in either order. For
    // "</asr_text><asr_text>language English", the first pass moves start to 11, the second to 21,
    // and the third ends the loop.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view marker : {asrTextMarker, kAsrTextEnd})
            if (std::string_view(text).substr(start).starts_with(marker)) {
                start += marker.size();
                again = true;
            }
    }
    const std::string_view body = std::string_view(text).substr(start);
    if (!body.starts_with(kLanguagePrefix))
        return {unicode::trimmed(withoutAsrMarkers(text)), std::nullopt};

    // The language line ends at the first line break, or at the transcript
    // marker when the model wrote "language X<asr_text>transcript".
    const std::size_t newline = body.find('\n');
    const std::size_t marker = body.find(asrTextMarker);
    // npos is the largest value, so the minimum picks whichever separator exists. In "language
    // English<asr_text>Hello" the marker is at 16 and the transcript starts at 26. With neither
    // separator, the whole body is the header and the transcript is empty.
    const std::size_t end = std::min(newline, marker);
    std::string header(body.substr(0, end));
    std::string rest;
    if (end != std::string_view::npos)
        rest = std::string(body.substr(end + (end == newline ? 1 : asrTextMarker.size())));
    header = withoutAsrMarkers(std::move(header));
    // A header with no name after the prefix gives an empty language, which normalizeLanguage
    // later turns into none.
    removeAll(header, kLanguagePrefix);
    return {unicode::trimmed(withoutAsrMarkers(std::move(rest))), unicode::trimmed(header)};
}

std::string Qwen3ASRTokenizer::cleanOutput(std::string_view generated)
{
    return parseOutput(generated).text;
}

// Returns the half-open range between the first audio start and first audio end token. With the
// start at index 1 and the end at 4 it is (2, 4). A missing token, an end before the start, or
// nothing between them gives no range.
std::optional<std::pair<std::size_t, std::size_t>>
Qwen3ASRTokenizer::findAudioTokenPositions(std::span<const std::int32_t> ids) const
{
    const auto start = std::find(ids.begin(), ids.end(), m_audioStartTokenId);
    const auto end = std::find(ids.begin(), ids.end(), m_audioEndTokenId);
    if (start == ids.end() || end == ids.end())
        return std::nullopt;
    const auto s = static_cast<std::size_t>(start - ids.begin()), e = static_cast<std::size_t>(end - ids.begin());
    if (s + 1 >= e)
        return std::nullopt;
    return std::make_pair(s + 1, e);
}

} // namespace quillo::asr
