/*
 * Reads config.json into a Qwen3ASRConfig, checks it and writes it back out. Loading passes the
 * file's text to decodeQwen3ASRConfig, which walks the nested objects with one Reader for each.
 * The Readers share a single fault slot: after the first problem their reads do nothing, and the
 * slot is tested once after the walk, before validate checks ranges and the rules that link
 * fields. The encoder writes the same key names that the decoder reads, so the two have to change
 * together.
 */
#include "quillo/asr/Qwen3ASRConfig.h"

#include "quillo/bridge/Ascii.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace quillo::asr {

namespace {

using nlohmann::json;

// Upper bounds that keep a corrupt file from asking for absurd allocations;
// they sit far above every released model size.
constexpr std::int64_t kMaxWidth = 65536;
constexpr std::int64_t kMaxFfn = 1 << 20;
constexpr std::int64_t kMaxLayers = 512;
constexpr std::int64_t kMaxHeads = 4096;
constexpr std::int64_t kMaxVocab = 1 << 22;
// Compared in validate with an estimate of the whole model's size, worked out in double.
constexpr double kMaxParameters = 16e9;

Qwen3ASRError configError(std::string message)
{
    return {Qwen3ASRErrorKind::ConfigInvalid, std::move(message)};
}

// Reads required or optional keys of one JSON object, remembering its path for
// messages; the first fault is kept and later reads become no-ops.
class Reader {
public:
    // Keeps references to the object and the fault slot, so both must outlive the Reader; only the
    // path is owned.
    Reader(const json &object, std::string path, std::optional<Qwen3ASRError> &fault)
        : m_object(object), m_path(std::move(path)), m_fault(fault)
    {
    }

    // Null means an earlier fault, an absent optional key, or an absent required key, which is
    // recorded here. The pointer leads into the parsed document and lasts only as long as that
    // does. An explicit JSON null counts as present and then fails the caller's type check.
    const json *find(const char *key, bool required)
    {
        if (m_fault)
            return nullptr;
        auto it = m_object.find(key);
        if (it == m_object.end()) {
            if (required)
                m_fault = configError("missing key " + name(key));
            return nullptr;
        }
        return &*it;
    }

    // Leaves out untouched when an optional key is absent, so the field keeps its default. Numbers
    // written as floats pass if they are whole: 4096.0 is accepted, 512.5 is not.
    void integer(const char *key, std::int64_t &out, bool required = true)
    {
        const json *v = find(key, required);
        if (!v)
            return;
        if (v->is_number_integer()) {
            // The parser holds non-negative integers as unsigned; one above the signed maximum
            // would turn negative if simply converted.
            if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return setFault(key, "is too large");
            out = v->get<std::int64_t>();
            return;
        }
        if (v->is_number_float()) {
            const double d = v->get<double>();
            // Below 9e15, just under 2^53, a double still holds every integer exactly, so the
            // conversion loses nothing.
            if (std::isfinite(d) && std::floor(d) == d && std::abs(d) < 9e15) {
                out = static_cast<std::int64_t>(d);
                return;
            }
        }
        setFault(key, "must be an integer");
    }

    // Accepts integers as well as floats, so 10000 and 10000.0 read alike; the value is narrowed
    // to float.
    void number(const char *key, float &out, bool required = true)
    {
        const json *v = find(key, required);
        if (!v)
            return;
        if (!v->is_number())
            return setFault(key, "must be a number");
        out = static_cast<float>(v->get<double>());
    }

    // Strict about type: 0 and 1 are refused.
    void boolean(const char *key, bool &out, bool required = true)
    {
        const json *v = find(key, required);
        if (!v)
            return;
        if (!v->is_boolean())
            return setFault(key, "must be true or false");
        out = v->get<bool>();
    }

    void string(const char *key, std::string &out, bool required = true)
    {
        const json *v = find(key, required);
        if (!v)
            return;
        if (!v->is_string())
            return setFault(key, "must be a string");
        out = v->get<std::string>();
    }

    // Gives the nested object for a further Reader. A wrong type sets the fault and returns null,
    // so callers merely skip the block and need no error path of their own.
    const json *object(const char *key, bool required = true)
    {
        const json *v = find(key, required);
        if (v && !v->is_object()) {
            setFault(key, "must be an object");
            return nullptr;
        }
        return v;
    }

    // Builds the dotted name used in messages, such as thinker_config.audio_token_id; at the top
    // level, where the path is empty, it is the bare key.
    std::string name(const char *key) const { return m_path.empty() ? key : m_path + "." + key; }

private:
    // Never replaces an earlier fault, so the message names the first problem in reading order.
    void setFault(const char *key, const char *what)
    {
        if (!m_fault)
            m_fault = configError("key " + name(key) + " " + what);
    }

    const json &m_object;
    std::string m_path;
    // Refers to the slot owned by the caller; this is how a fault in a nested object also stops
    // the outer Reader.
    std::optional<Qwen3ASRError> &m_fault;
};

// Every key here is required. After a fault the remaining fields keep their defaults, so the
// struct must not be used until the fault slot has been tested.
void readAudio(Reader &r, AudioEncoderConfig &a)
{
    r.integer("num_mel_bins", a.numMelBins);
    r.integer("encoder_layers", a.encoderLayers);
    r.integer("encoder_attention_heads", a.encoderAttentionHeads);
    r.integer("encoder_ffn_dim", a.encoderFfnDim);
    r.integer("d_model", a.dModel);
    r.number("dropout", a.dropout);
    r.number("attention_dropout", a.attentionDropout);
    r.string("activation_function", a.activationFunction);
    r.number("activation_dropout", a.activationDropout);
    r.boolean("scale_embedding", a.scaleEmbedding);
    r.number("initializer_range", a.initializerRange);
    r.integer("max_source_positions", a.maxSourcePositions);
    r.integer("n_window", a.nWindow);
    r.integer("output_dim", a.outputDim);
    r.integer("n_window_infer", a.nWindowInfer);
    r.integer("conv_chunksize", a.convChunksize);
    r.integer("downsample_hidden_size", a.downsampleHiddenSize);
}

// As with the audio block, no key may be absent, even those that validate does not look at.
void readText(Reader &r, TextDecoderConfig &t)
{
    r.string("model_type", t.modelType);
    r.integer("vocab_size", t.vocabSize);
    r.integer("hidden_size", t.hiddenSize);
    r.integer("intermediate_size", t.intermediateSize);
    r.integer("num_hidden_layers", t.numHiddenLayers);
    r.integer("num_attention_heads", t.numAttentionHeads);
    r.integer("num_key_value_heads", t.numKeyValueHeads);
    r.integer("head_dim", t.headDim);
    r.string("hidden_act", t.hiddenAct);
    r.integer("max_position_embeddings", t.maxPositionEmbeddings);
    r.number("initializer_range", t.initializerRange);
    r.number("rms_norm_eps", t.rmsNormEps);
    r.boolean("use_cache", t.useCache);
    r.boolean("tie_word_embeddings", t.tieWordEmbeddings);
    r.number("rope_theta", t.ropeTheta);
    r.boolean("attention_bias", t.attentionBias);
    r.number("attention_dropout", t.attentionDropout);
}

// An absent block is fine and gives no value, but a block that is present must hold all three
// keys. The result may be half filled after a fault, which the caller tests before using it.
std::optional<Qwen3ASRQuantizationConfig> readQuantization(Reader &top, const char *key,
                                                           std::optional<Qwen3ASRError> &fault)
{
    const json *block = top.object(key, false);
    if (!block)
        return std::nullopt;
    Qwen3ASRQuantizationConfig q;
    Reader r(*block, key, fault);
    r.integer("group_size", q.groupSize);
    r.integer("bits", q.bits);
    r.string("mode", q.mode);
    return q;
}

// Both bounds are inclusive. The error carries the full key name, the value and the limits.
Result<void, Qwen3ASRError> inRange(const std::string &name, std::int64_t value, std::int64_t lo, std::int64_t hi)
{
    if (value < lo || value > hi)
        return fail(configError(name + " is " + std::to_string(value) + ", outside " + std::to_string(lo) + " ... " +
                                std::to_string(hi)));
    return {};
}

// Must list every key that readAudio requires; leaving one out would produce text that
// decodeQwen3ASRConfig refuses.
json toJson(const AudioEncoderConfig &a)
{
    // The JSON library turns a braced list into an object when each element is a pair starting
    // with a string.
    return {{"num_mel_bins", a.numMelBins},
            {"encoder_layers", a.encoderLayers},
            {"encoder_attention_heads", a.encoderAttentionHeads},
            {"encoder_ffn_dim", a.encoderFfnDim},
            {"d_model", a.dModel},
            {"dropout", a.dropout},
            {"attention_dropout", a.attentionDropout},
            {"activation_function", a.activationFunction},
            {"activation_dropout", a.activationDropout},
            {"scale_embedding", a.scaleEmbedding},
            {"initializer_range", a.initializerRange},
            {"max_source_positions", a.maxSourcePositions},
            {"n_window", a.nWindow},
            {"output_dim", a.outputDim},
            {"n_window_infer", a.nWindowInfer},
            {"conv_chunksize", a.convChunksize},
            {"downsample_hidden_size", a.downsampleHiddenSize}};
}

// The counterpart of readText, tied to it key by key in the same way.
json toJson(const TextDecoderConfig &t)
{
    return {{"model_type", t.modelType},
            {"vocab_size", t.vocabSize},
            {"hidden_size", t.hiddenSize},
            {"intermediate_size", t.intermediateSize},
            {"num_hidden_layers", t.numHiddenLayers},
            {"num_attention_heads", t.numAttentionHeads},
            {"num_key_value_heads", t.numKeyValueHeads},
            {"head_dim", t.headDim},
            {"hidden_act", t.hiddenAct},
            {"max_position_embeddings", t.maxPositionEmbeddings},
            {"initializer_range", t.initializerRange},
            {"rms_norm_eps", t.rmsNormEps},
            {"use_cache", t.useCache},
            {"tie_word_embeddings", t.tieWordEmbeddings},
            {"rope_theta", t.ropeTheta},
            {"attention_bias", t.attentionBias},
            {"attention_dropout", t.attentionDropout}};
}

} // namespace

// Ignores letter case, so MXFP4 and mxfp4 are the same. An unknown name is not an error but
// becomes Affine.
QuantizationMode quantizationModeFromString(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        c = ascii::toLower(c);
    if (lower == "mxfp4")
        return QuantizationMode::Mxfp4;
    if (lower == "mxfp8")
        return QuantizationMode::Mxfp8;
    if (lower == "nvfp4")
        return QuantizationMode::Nvfp4;
    return QuantizationMode::Affine;
}

// The views point at string literals and so stay valid for good. The names of the three other
// modes are exactly those that quantizationModeFromString recognises.
std::string_view toString(QuantizationMode mode)
{
    switch (mode) {
    case QuantizationMode::Affine:
        return "affine";
    case QuantizationMode::Mxfp4:
        return "mxfp4";
    case QuantizationMode::Mxfp8:
        return "mxfp8";
    case QuantizationMode::Nvfp4:
        return "nvfp4";
    }
    // Reached only by a value outside the enumerators; it gives the same fallback as the parsing
    // direction.
    return "affine";
}

// Returns either a configuration that passed validate or the first error; a partly read one never
// leaves the function.
Result<Qwen3ASRConfig, Qwen3ASRError> decodeQwen3ASRConfig(std::string_view text)
{
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // tested next.
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded())
        return fail(configError("config.json is not valid JSON"));
    if (!root.is_object())
        return fail(configError("config.json must hold a JSON object"));

    // Declared before the Readers, all of which keep a reference to it.
    std::optional<Qwen3ASRError> fault;
    Qwen3ASRConfig config;
    Reader top(root, "", fault);
    top.string("model_type", config.modelType, false);
    // Reader has no method for arrays, so the list is checked by hand, and a wrong type returns at
    // once instead of going through the fault slot.
    if (const json *languages = top.find("support_languages", false)) {
        if (!languages->is_array())
            return fail(configError("key support_languages must be an array of strings"));
        for (const json &l : *languages) {
            if (!l.is_string())
                return fail(configError("key support_languages must be an array of strings"));
            config.supportLanguages.push_back(l.get<std::string>());
        }
    }
    // The block is required: if it is absent or not an object, the fault is set, the body is
    // skipped and the test further down returns the error.
    if (const json *thinker = top.object("thinker_config")) {
        Reader t(*thinker, "thinker_config", fault);
        if (const json *audio = t.object("audio_config")) {
            Reader a(*audio, "thinker_config.audio_config", fault);
            readAudio(a, config.audioConfig);
        }
        // After a fault in the audio block this gives null, so the text block is skipped and the
        // audio error stands.
        if (const json *textConfig = t.object("text_config")) {
            Reader x(*textConfig, "thinker_config.text_config", fault);
            readText(x, config.textConfig);
        }
        // Read here as plain integers; whether they fit the vocabulary is settled in validate,
        // once its size is known.
        t.integer("audio_token_id", config.audioTokenId);
        t.integer("audio_start_token_id", config.audioStartTokenId);
        t.integer("audio_end_token_id", config.audioEndTokenId);
    }
    // Both spellings are read even when the first is present, so a malformed second block is
    // refused too. If both are sound, quantization_config wins.
    auto primary = readQuantization(top, "quantization_config", fault);
    auto secondary = readQuantization(top, "quantization", fault);
    // Has to come before validate: fields left at their defaults by a fault would otherwise raise
    // range errors that hide the real cause.
    if (fault)
        return fail(*fault);
    config.quantizationConfig = primary ? primary : secondary;
    if (auto ok = validate(config); !ok)
        return fail(ok.error());
    return config;
}

// Tells a file that cannot be opened apart from one with bad contents. An empty file opens, yields
// empty text and is then reported as invalid JSON.
Result<Qwen3ASRConfig, Qwen3ASRError> loadQwen3ASRConfig(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileOpenFailed, path.string()});
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileReadFailed, path.string()});
    return decodeQwen3ASRConfig(text.str());
}

// Runs from single ranges to rules between fields to total size. The order matters: the later
// steps divide by head counts that the range checks have shown to be at least 1.
Result<void, Qwen3ASRError> validate(const Qwen3ASRConfig &c)
{
    const AudioEncoderConfig &a = c.audioConfig;
    const TextDecoderConfig &t = c.textConfig;
    const std::string ap = "thinker_config.audio_config.";
    const std::string tp = "thinker_config.text_config.";
    // The list is built in full before the loop starts, then the first failure in list order is
    // returned.
    for (auto check : {inRange(ap + "num_mel_bins", a.numMelBins, 1, 4096),
                       inRange(ap + "encoder_layers", a.encoderLayers, 1, kMaxLayers),
                       inRange(ap + "encoder_attention_heads", a.encoderAttentionHeads, 1, kMaxHeads),
                       inRange(ap + "encoder_ffn_dim", a.encoderFfnDim, 1, kMaxFfn),
                       inRange(ap + "d_model", a.dModel, 2, kMaxWidth),
                       inRange(ap + "output_dim", a.outputDim, 1, kMaxWidth),
                       inRange(ap + "downsample_hidden_size", a.downsampleHiddenSize, 1, kMaxWidth),
                       inRange(ap + "n_window", a.nWindow, 0, 1 << 20),
                       inRange(ap + "n_window_infer", a.nWindowInfer, 0, 1 << 24),
                       inRange(tp + "vocab_size", t.vocabSize, 1, kMaxVocab),
                       inRange(tp + "hidden_size", t.hiddenSize, 1, kMaxWidth),
                       inRange(tp + "intermediate_size", t.intermediateSize, 1, kMaxFfn),
                       inRange(tp + "num_hidden_layers", t.numHiddenLayers, 1, kMaxLayers),
                       inRange(tp + "num_attention_heads", t.numAttentionHeads, 1, kMaxHeads),
                       inRange(tp + "num_key_value_heads", t.numKeyValueHeads, 1, kMaxHeads),
                       inRange(tp + "head_dim", t.headDim, 2, 4096)}) {
        if (!check)
            return check;
    }
    // Each head takes an equal share of the width: 896 over 14 heads is 64 each.
    if (a.dModel % a.encoderAttentionHeads != 0)
        return fail(configError(ap + "d_model (" + std::to_string(a.dModel) +
                                ") is not divisible by encoder_attention_heads (" +
                                std::to_string(a.encoderAttentionHeads) + ")"));
    // Not implied by the check above: a width of 9 with 3 heads divides evenly yet is odd.
    if (a.dModel % 2 != 0)
        return fail(configError(ap + "d_model must be even"));
    // Several query heads may share one key/value head, and each must serve the same number of
    // them: 16 heads over 8 give two each.
    if (t.numAttentionHeads % t.numKeyValueHeads != 0)
        return fail(configError(tp + "num_attention_heads (" + std::to_string(t.numAttentionHeads) +
                                ") is not a multiple of num_key_value_heads (" +
                                std::to_string(t.numKeyValueHeads) + ")"));
    // Rotary position encoding turns the values of a head in pairs.
    if (t.headDim % 2 != 0)
        return fail(configError(tp + "head_dim must be even"));
    // Written as a negated comparison so that NaN fails too; infinity is caught by the second
    // test.
    if (!(t.rmsNormEps > 0.0f) || !std::isfinite(t.rmsNormEps))
        return fail(configError(tp + "rms_norm_eps must be a positive number"));
    if (!(t.ropeTheta > 0.0f) || !std::isfinite(t.ropeTheta))
        return fail(configError(tp + "rope_theta must be a positive number"));
    // Encoder outputs join the token embeddings in the decoder's input, so both need the same
    // width.
    if (a.outputDim != t.hiddenSize)
        return fail(configError(ap + "output_dim (" + std::to_string(a.outputDim) + ") differs from " + tp +
                                "hidden_size (" + std::to_string(t.hiddenSize) + ")"));
    // Valid ids run from 0 to the vocabulary size minus one: 1000 entries allow 999 but not 1000.
    for (auto [name, id] : {std::pair{"audio_token_id", c.audioTokenId},
                            std::pair{"audio_start_token_id", c.audioStartTokenId},
                            std::pair{"audio_end_token_id", c.audioEndTokenId}}) {
        if (id < 0 || id >= t.vocabSize)
            return fail(configError(std::string("thinker_config.") + name + " (" + std::to_string(id) +
                                    ") is outside the vocabulary of " + std::to_string(t.vocabSize)));
    }

    // Rough parameter count, so a file of individually plausible numbers cannot
    // ask for a model no machine holds.
    auto d = [](std::int64_t v) { return static_cast<double>(v); };
    // The mel count is halved three times, rounding up each time: 128 gives 16, and 100 goes
    // through 50 and 25 to 13.
    double fPrime = d(a.numMelBins);
    for (int i = 0; i < 3; ++i)
        fPrime = std::ceil(fPrime / 2);
    // Adds up the convolutions, the projection of their output to d_model, the encoder layers and
    // the closing projections. Biases and norms are left out, as they barely change the total.
    const double audio = d(a.downsampleHiddenSize) * d(a.downsampleHiddenSize) * 18 +
                         d(a.downsampleHiddenSize) * fPrime * d(a.dModel) +
                         d(a.encoderLayers) * (4 * d(a.dModel) * d(a.dModel) + 2 * d(a.dModel) * d(a.encoderFfnDim)) +
                         d(a.dModel) * (d(a.dModel) + d(a.outputDim));
    // Query and output projections scale with the attention heads, key and value with the
    // key/value heads, hence the factor 2 over their sum. Width 1024, head size 64, 16 and 8 heads
    // give 1024 * 64 * 2 * 24 = 3145728.
    const double attention = d(t.hiddenSize) * d(t.headDim) * 2 * (d(t.numAttentionHeads) + d(t.numKeyValueHeads));
    // Tied embeddings use one matrix for both input and output, so it counts once. Each layer's
    // feed-forward part has three matrices: gate, up and down.
    const double text = d(t.vocabSize) * d(t.hiddenSize) * (t.tieWordEmbeddings ? 1 : 2) +
                        d(t.numHiddenLayers) * (attention + 3 * d(t.hiddenSize) * d(t.intermediateSize));
    // Each field may be within its own range while the product is still far too large; this is the
    // check that stops such a file.
    if (audio + text > kMaxParameters)
        return fail(configError("the configuration describes about " + std::to_string(static_cast<long long>((audio + text) / 1e6)) +
                                " million parameters, more than this recogniser accepts"));
    return {};
}

// Writes text that decodeQwen3ASRConfig reads back, provided the values pass validate. The
// library's dump throws if a string is not valid UTF-8.
std::string encodeQwen3ASRConfig(const Qwen3ASRConfig &c)
{
    json root = {{"model_type", c.modelType},
                 {"support_languages", c.supportLanguages},
                 {"thinker_config",
                  {{"audio_config", toJson(c.audioConfig)},
                   {"text_config", toJson(c.textConfig)},
                   {"audio_token_id", c.audioTokenId},
                   {"audio_start_token_id", c.audioStartTokenId},
                   {"audio_end_token_id", c.audioEndTokenId}}}};
    // Written under the spelling that the decoder prefers, whichever one it was read from; without
    // quantization the key is omitted, which reads back as no value.
    if (c.quantizationConfig)
        root["quantization_config"] = {{"group_size", c.quantizationConfig->groupSize},
                                       {"bits", c.quantizationConfig->bits},
                                       {"mode", c.quantizationConfig->mode}};
    return root.dump(2);
}

} // namespace quillo::asr
