/*
 * Joins an audio tower and a text model into one recogniser, and builds it either with initial
 * values or from a folder holding a configuration and a weights file. In a forward pass the audio
 * features replace the embeddings of the audio placeholder tokens, then the text model and the
 * output head run on the result. Loading and initialising both write through parameter slots,
 * which point at the model's own tensors and are matched to the file by name. Quantised layers
 * must be set up before the slots are collected, and the audio tower is prepared once its tensors
 * are filled.
 */
#include "quillo/asr/Qwen3ASRModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

#include "quillo/asr/SafetensorsFile.h"
#include "quillo/asr/TensorGuard.h"

namespace quillo::asr {

namespace {

constexpr std::string_view kThinkerPrefix = "thinker.";

// Expects the name with its prefix already stripped. Only rank 4 passes, which lets the callers
// permute four axes without checking again.
bool needsConvRelayout(const std::string &name, bool thinkerLayout, std::int64_t rank)
{
    return thinkerLayout && rank == 4 && name.find("conv2d") != std::string::npos &&
           name.find("weight") != std::string::npos;
}

std::string stripThinker(const std::string &name)
{
    // For example "thinker.lm_head.weight" becomes "lm_head.weight"; a name without the prefix
    // comes back unchanged.
    return name.starts_with(kThinkerPrefix) ? name.substr(kThinkerPrefix.size()) : name;
}

std::string shapeText(const Shape & shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// A tensor of the file: a view of the mapping (kept alive by the tensor)
// when its bytes are aligned for the element type, else a copy.
Tensor toTensor(const SafetensorsTensor &t, const std::shared_ptr<const void> &storage)
{
    ScalarType type = kByte;
    // The 16, 32 and 64-bit unsigned types take the signed type of the same width and the 8-bit
    // floats travel as raw bytes, so the stored bits are not altered.
    switch (t.dtype) {
    case SafetensorsDType::F64: type = kDouble; break;
    case SafetensorsDType::F32: type = kFloat; break;
    case SafetensorsDType::F16: type = kHalf; break;
    case SafetensorsDType::BF16: type = kBFloat16; break;
    case SafetensorsDType::I64:
    case SafetensorsDType::U64: type = kLong; break;
    case SafetensorsDType::I32:
    case SafetensorsDType::U32: type = kInt; break; // same bits; packed words stay as they are
    case SafetensorsDType::I16:
    case SafetensorsDType::U16: type = kShort; break;
    case SafetensorsDType::I8: type = kChar; break;
    case SafetensorsDType::U8:
    case SafetensorsDType::F8E4M3:
    case SafetensorsDType::F8E5M2: type = kByte; break;
    case SafetensorsDType::Bool: type = kBool; break;
    }
    const std::size_t size = elementSize(type);
    const auto address = reinterpret_cast<std::uintptr_t>(t.data.data());
    // A view needs an owner to keep the mapping alive, some bytes to point at, and an address that
    // is a multiple of the element size. A float tensor at address 4098, for instance, is copied
    // because 4098 % 4 is 2.
    if (storage && !t.data.empty() && address % size == 0)
        return from_blob(const_cast<std::byte *>(t.data.data()), t.shape, type, storage);
    Tensor out = empty(t.shape, type);
    // Copies as many bytes as the file entry holds, so it relies on that count fitting the shape
    // and element type used for the allocation.
    if (!t.data.empty())
        std::memcpy(out.data_ptr(), t.data.data(), t.data.size());
    return out;
}

bool isFloating(SafetensorsDType d)
{
    return d == SafetensorsDType::F64 || d == SafetensorsDType::F32 || d == SafetensorsDType::F16 ||
           d == SafetensorsDType::BF16;
}

// Whether a file tensor of this element type can fill a slot of that type.
bool compatible(SafetensorsDType file, ScalarType slot)
{
    // Float slots take each of the four floating types because the loader converts the value
    // afterwards, or keeps it in half precision where the slot allows that.
    if (slot == kFloat)
        return isFloating(file);
    if (slot == kInt)
        return file == SafetensorsDType::U32 || file == SafetensorsDType::I32;
    // F8E5M2 is refused here although toTensor would also make it a byte tensor. Past this check
    // the two 8-bit float formats can no longer be told apart.
    if (slot == kByte)
        return file == SafetensorsDType::U8 || file == SafetensorsDType::F8E4M3;
    return false;
}

std::string listNames(const std::vector<std::string> &names)
{
    std::string text;
    // Caps the error text: seven names print as the first five followed by "and 2 more".
    const std::size_t shown = std::min<std::size_t>(names.size(), 5);
    for (std::size_t i = 0; i < shown; ++i)
        text += (i ? ", " : "") + names[i];
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

} // namespace

Qwen3ASRModel::Qwen3ASRModel(const Qwen3ASRConfig &config)
    : m_config(config), m_audioTower(config.audioConfig), m_model(config.textConfig)
{
    // The head exists only when the embeddings are untied. The slot list, the layer list and
    // outputHead all depend on this, so the condition must stay the same in each place.
    if (!config.textConfig.tieWordEmbeddings)
        m_lmHead.emplace(config.textConfig.hiddenSize, config.textConfig.vocabSize, false);
}

// Validates the configuration before any layer is sized from it, then lets each slot fill its own
// tensor. Exceptions thrown while building come back as a TensorFailure error instead of reaching
// the caller.
Result<std::unique_ptr<Qwen3ASRModel>, Qwen3ASRError> Qwen3ASRModel::create(const Qwen3ASRConfig &config)
{
    if (auto ok = validate(config); !ok)
        return fail(ok.error());
    try {
        auto model = std::make_unique<Qwen3ASRModel>(config);
        for (auto &[name, slot] : model->parameterSlots())
            slot.initialise(*slot.tensor);
        model->m_audioTower.prepare();
        return model;
    } catch (const std::exception &e) {
        return fail(tensorFailure(e));
    }
}

// The prefixes given here form the names that the loader looks up, so they must match the file's
// names after stripThinker. The slots refer to tensors inside this model and must not outlive it.
ParameterSlots Qwen3ASRModel::parameterSlots()
{
    ParameterSlots slots;
    m_audioTower.collect("audio_tower", slots);
    m_model.collect("model", slots);
    if (m_lmHead)
        m_lmHead->collect("lm_head", slots);
    return slots;
}

// The paths use the same prefixes as parameterSlots, without the parameter's own suffix: the
// loader appends ".scales" to find out which layers the file holds quantised. The pointers refer
// to layers owned by this model.
std::vector<std::pair<std::string, Linear *>> Qwen3ASRModel::linearLayers()
{
    std::vector<std::pair<std::string, Linear *>> layers;
    for (auto &[path, layer] : m_audioTower.linears())
        layers.emplace_back("audio_tower." + path, layer);
    for (auto &[path, layer] : m_model.linears())
        layers.emplace_back("model." + path, layer);
    if (m_lmHead)
        layers.emplace_back("lm_head", &*m_lmHead);
    return layers;
}

Tensor Qwen3ASRModel::getAudioFeatures(const Tensor &inputFeatures,
                                           const std::optional<Tensor> &featureAttentionMask) const
{
    return m_audioTower.forward(inputFeatures, featureAttentionMask);
}

Tensor Qwen3ASRModel::buildInputsEmbeds(const Tensor &inputIds, const Tensor &audioFeatures) const
{
    const Tensor embeds = m_model.embedTokens.forward(inputIds);
    const Tensor mask = inputIds.eq(m_config.audioTokenId);
    // With no placeholder there is nothing to replace. With no feature rows the clamp below would
    // have an upper bound of -1 and index_select no row to pick.
    if (!mask.any().item<bool>() || audioFeatures.size(0) == 0)
        return embeds;
    const std::int64_t dims = embeds.size(-1);
    const Tensor flatMask = mask.reshape({-1});
    const Tensor flatEmbeds = embeds.reshape({-1, dims});
    // The running count gives each placeholder the number of its feature row. A mask of 0 1 1 0
    // sums to 0 1 2 2, becomes -1 0 1 1 and clamps to 0 0 1 1, so positions 1 and 2 take rows 0
    // and 1. The clamp keeps indices valid at positions before the first placeholder, whose
    // gathered rows are then discarded.
    const Tensor index = (flatMask.to(kLong).cumsum(0) - 1).clamp(0, audioFeatures.size(0) - 1);
    const Tensor gathered = audioFeatures.to(embeds.scalar_type()).index_select(0, index);
    // The mask gains a last axis of size one so that a single flag selects a whole embedding row.
    return where(flatMask.unsqueeze(1), gathered, flatEmbeds).reshape(embeds.sizes());
}

Tensor Qwen3ASRModel::outputHead(const Tensor &hidden) const
{
    if (m_config.textConfig.tieWordEmbeddings)
        return m_model.embedTokens.asLinear(hidden);
    return m_lmHead->forward(hidden); // present whenever the embeddings are untied (constructor)
}

Tensor Qwen3ASRModel::forward(const std::optional<Tensor> &inputIds,
                                  const std::optional<Tensor> &inputEmbeddings,
                                  const std::optional<Tensor> &inputFeatures,
                                  const std::optional<Tensor> &featureAttentionMask, std::vector<KVCache> &cache) const
{
    checkTensor(inputIds || inputEmbeddings, "Either inputIds or inputEmbeddings must be provided");
    Tensor embeddings = inputEmbeddings ? *inputEmbeddings : m_model.embedTokens.forward(*inputIds);
    // Audio is merged only while the cache holds no positions. On later steps the features are
    // ignored, as the prompt they belong to has already been processed. A merge starts again from
    // the token ids, so it replaces embeddings passed in by the caller.
    if (inputFeatures && (cache.empty() || cache.front().offset() == 0)) {
        checkTensor(inputIds.has_value(), "merging audio features needs the token ids");
        embeddings = buildInputsEmbeds(*inputIds, getAudioFeatures(*inputFeatures, featureAttentionMask));
    }
    return outputHead(m_model.forward(std::nullopt, embeddings, cache));
}

WeightMap Qwen3ASRModel::sanitize(WeightMap weights, bool keepLmHead)
{
    // One prefixed name marks the whole map as having channel-first convolution weights. This has
    // to be settled on the raw names, before the loop strips them.
    const bool thinkerLayout = std::any_of(weights.begin(), weights.end(),
                                           [](const auto &entry) { return entry.first.starts_with(kThinkerPrefix); });
    WeightMap out;
    for (auto &[name, tensor] : weights) {
        std::string key = stripThinker(name);
        if (key == "lm_head.weight" && !keepLmHead)
            continue;
        // Moves axis 1 to the end, so [64, 1, 3, 3] becomes [64, 3, 3, 1]. The permutation alone
        // is a strided view, and contiguous() rewrites the data in that order.
        if (needsConvRelayout(key, thinkerLayout, tensor.dim()))
            out[key] = tensor.permute({0, 2, 3, 1}).contiguous();
        else
            out[key] = tensor;
    }
    return out;
}

// The loading steps, in order, each returning the first fault.
class ModelLoader {
public:
    ModelLoader(const std::filesystem::path &folder, const ModelLoadOptions &options)
        : m_folder(folder), m_options(options)
    {
    }

    Result<std::unique_ptr<Qwen3ASRModel>, Qwen3ASRError> run()
    {
        auto config = loadQwen3ASRConfig(m_folder / "config.json");
        if (!config)
            return fail(config.error());
        const std::filesystem::path weightsPath = m_folder / "model.safetensors";
        // This check runs outside the try block below, so it uses the overload that reports
        // through ec rather than throwing.
        std::error_code ec;
        if (!std::filesystem::exists(weightsPath, ec))
            return fail(Qwen3ASRError{Qwen3ASRErrorKind::ModelLoadFailed, "Weights file not found at " + weightsPath.string()});
        auto file = SafetensorsFile::open(weightsPath);
        if (!file)
            return fail(file.error());
        try {
            // The entries built in apply point into this file, which stays open for the whole
            // call. Tensors that view the mapping share its storage and can outlive the file
            // object.
            return apply(*config, *file);
        } catch (const std::exception &e) {
            return fail(tensorFailure(e));
        }
    }

private:
    struct Entry {
        std::string name; // sanitised
        const SafetensorsTensor *tensor;
        bool relayout;
    };

    Result<std::unique_ptr<Qwen3ASRModel>, Qwen3ASRError> apply(const Qwen3ASRConfig &config, const SafetensorsFile &file)
    {
        const bool keepHead = !config.textConfig.tieWordEmbeddings;
        const bool thinkerLayout = std::any_of(file.tensors().begin(), file.tensors().end(),
                                               [](const auto &t) { return t.name.starts_with(kThinkerPrefix); });
        std::vector<Entry> entries;
        std::set<std::string> names;
        for (const auto &t : file.tensors()) {
            std::string key = stripThinker(t.name);
            // With tied embeddings the model has no slot for the head, so keeping this entry would
            // make the load fail as an unknown parameter.
            if (key == "lm_head.weight" && !keepHead)
                continue;
            const bool relayout = needsConvRelayout(key, thinkerLayout, static_cast<std::int64_t>(t.shape.size()));
            // The key must be inserted before the next line moves it away.
            names.insert(key);
            entries.push_back({std::move(key), &t, relayout});
        }

        auto model = std::make_unique<Qwen3ASRModel>(config);
        // Has to come before the slots are collected, since the file's ".scales" entries are
        // matched against them too.
        if (auto ok = quantizeLayers(*model, config, names); !ok)
            return fail(ok.error());

        ParameterSlots slots = model->parameterSlots();
        // Unknown names are gathered in full before any tensor is written, so one error can report
        // several of them.
        std::vector<std::string> unknown;
        for (const auto &e : entries)
            if (!slots.count(e.name))
                unknown.push_back(e.name);
        if (!unknown.empty())
            return fail(Qwen3ASRError{Qwen3ASRErrorKind::WeightsMismatch,
                                      "the weights hold parameters the model does not have: " + listNames(unknown)});

        for (const auto &e : entries) {
            ParameterSlot &slot = slots.at(e.name);
            std::vector<std::int64_t> shape = e.tensor->shape;
            // The shape is reordered just as the data will be, so the comparison is made in the
            // model's layout and before any bytes are touched.
            if (e.relayout)
                shape = {shape[0], shape[2], shape[3], shape[1]};
            if (shape != slot.shape)
                return fail(Qwen3ASRError{Qwen3ASRErrorKind::WeightsMismatch,
                                          e.name + " has shape " + shapeText(shape) + ", the model expects " +
                                              shapeText(slot.shape)});
            if (!compatible(e.tensor->dtype, slot.dtype))
                return fail(Qwen3ASRError{Qwen3ASRErrorKind::WeightsMismatch,
                                          e.name + " is stored as " + std::string(toString(e.tensor->dtype)) +
                                              ", which this parameter cannot hold"});
            Tensor value = toTensor(*e.tensor, file.storage());
            if (e.relayout)
                value = value.permute({0, 2, 3, 1}).contiguous();
            const bool half = e.tensor->dtype == SafetensorsDType::F16 || e.tensor->dtype == SafetensorsDType::BF16;
            // Half-precision data stays as stored only if the slot permits it; other values for a
            // float slot, F64 included, become 32-bit floats.
            if (slot.dtype == kFloat && !(slot.keepHalf && half))
                value = value.to(kFloat);
            *slot.tensor = std::move(value);
        }
        // A parameter that the file does not name is not an error: it receives its initial value.
        for (auto &[name, slot] : slots)
            if (!names.count(name))
                slot.initialise(*slot.tensor);

        // Runs after the copy loop because the quantised values must be in place first. The
        // embedding is not among the linear layers and needs its own call.
        if (!m_options.keepQuantized) {
            for (auto &[path, layer] : quantizable(*model))
                layer->dequantizeInPlace();
            model->m_model.embedTokens.dequantizeInPlace();
        }
        model->m_audioTower.prepare();
        // The audio tower's matrices only ever meet products of several
        // positions: where those run on the 512-bit kernels, 4-bit matrices
        // keep their rows laid out for them rather than laying them out at
        // each call (at half a byte a code, some 0.1 GB for the small model;
        // wider codes take a byte a code there, and their models are already
        // the larger ones).
        for (auto &[path, layer] : model->m_audioTower.linears())
            if (layer->quantized() && layer->quantized()->spec.bits == 4)
                layer->keepBlockTiles();
        return model;
    }

    static std::vector<std::pair<std::string, Linear *>> quantizable(Qwen3ASRModel &model)
    {
        return model.linearLayers();
    }

    static Result<void, Qwen3ASRError> quantizeLayers(Qwen3ASRModel &model, const Qwen3ASRConfig &config,
                                                      const std::set<std::string> &names)
    {
        // The names in the file decide whether anything is quantised, not the configuration.
        // Without a ".scales" entry the model stays as built and the quantisation settings are not
        // even validated.
        const bool any = std::any_of(names.begin(), names.end(),
                                     [](const std::string &n) { return n.find(".scales") != std::string::npos; });
        if (!any)
            return {};
        const QuantSpec spec = quantSpecFrom(config.quantizationConfig);
        if (auto ok = validate(spec); !ok)
            return ok;
        for (auto &[path, layer] : quantizable(model)) {
            // Layers without scales of their own are left unquantised, so a file may mix both
            // sorts.
            if (!names.count(path + ".scales"))
                continue;
            // The layer's path is put before the message while the error kind is kept, so the
            // caller learns which layer did not suit the settings.
            if (auto ok = checkQuantizable(spec, layer->inputs()); !ok)
                return fail(Qwen3ASRError{ok.error().kind, path + ": " + ok.error().message});
            layer->quantize(spec);
        }
        Embedding &embedding = model.m_model.embedTokens;
        if (names.count("model.embed_tokens.scales")) {
            if (auto ok = checkQuantizable(spec, embedding.dims()); !ok)
                return fail(Qwen3ASRError{ok.error().kind, "model.embed_tokens: " + ok.error().message});
            embedding.quantize(spec);
        }
        return {};
    }

    std::filesystem::path m_folder;
    ModelLoadOptions m_options;
};

Result<std::unique_ptr<Qwen3ASRModel>, Qwen3ASRError> Qwen3ASRModel::load(const std::filesystem::path &folder,
                                                                         const ModelLoadOptions &options)
{
    return ModelLoader(folder, options).run();
}

std::vector<std::int64_t> getAudioEncoderOutputLengths(const std::vector<std::int64_t> &frames)
{
    std::vector<std::int64_t> out;
    out.reserve(frames.size());
    for (std::int64_t length : frames) {
        // Each full block of 100 frames counts as 13 outputs, and only the remainder goes through
        // the three halvings. For 250 frames the rest is 50, which gives 25, 13 and 7, so the
        // result is 7 + 13 * 2 = 33.
        const std::int64_t rest = length % 100, blocks = length / 100;
        auto step = [](std::int64_t n) {
            // The floor matters when the remainder is 0: -0.5 rounds down to -1 and the step gives
            // 0. Integer division would round towards zero and add one output to each exact
            // multiple of 100.
            return static_cast<std::int64_t>(std::floor(static_cast<double>(n - 1) / 2.0)) + 1;
        };
        out.push_back(step(step(step(rest))) + 13 * blocks);
    }
    return out;
}

} // namespace quillo::asr
