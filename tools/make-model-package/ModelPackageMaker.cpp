/*
 * Generates random weights for a speech model and writes them with the matching config and
 * tokenizer files into a folder, which a separate step can pack as an archive. Weights take one of
 * two paths: a small network is created whole and serialised in memory, while a full-size one is
 * planned first, so that the header can be written before any tensor exists, and then filled,
 * quantised and released one parameter at a time. Both paths choose the layers to quantise by the
 * same test. Failures come back as text, and exceptions thrown while weights are made are turned
 * into such text in writeModelPackage.
 */
#include "ModelPackageMaker.h"

#include <archive.h>
#include <archive_entry.h>

#include "quillo/asr/Tensor.h"
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <memory>
#include <set>
#include <sstream>

#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/SafetensorsFile.h"

namespace quillo::asr::tools {

namespace {

using nlohmann::json;

// The span does not own the memory, so the tensor must outlive it. It covers numel times element
// size bytes from the data pointer, which is the tensor's content in order only when the tensor is
// contiguous.
std::span<const std::byte> bytesOf(const Tensor &t)
{
    return {static_cast<const std::byte *>(t.data_ptr()), static_cast<std::size_t>(t.numel() * t.element_size())};
}

std::vector<std::int64_t> shapeOf(const Tensor &t)
{
    return {t.sizes().begin(), t.sizes().end()};
}

// Also used for the serialised weights, hence binary mode. The stream is closed before it is
// tested, so a failed open, a short write and a failed flush all end in the same error.
Result<void, std::string> writeText(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out)
        return fail("cannot write " + path.string());
    return {};
}

Result<json, std::string> readJson(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot read " + path.string());
    // With exceptions switched off, a syntax error yields a discarded value instead of a throw,
    // which the next test turns into an error naming the file.
    json value = json::parse(in, nullptr, false);
    if (value.is_discarded())
        return fail(path.string() + " is not valid JSON");
    return value;
}

// Loads the two source files, adds the audio tokens to both in memory, and writes four files: the
// two changed ones, and vocab.json and merges.txt, which are taken from the model section of
// tokenizer.json. The source folder is only read.
Result<void, std::string> writeTokenizer(const std::filesystem::path &folder, const std::filesystem::path &source,
                                         const Qwen3ASRConfig &config)
{
    auto tokenizer = readJson(source / "tokenizer.json");
    if (!tokenizer)
        return fail(tokenizer.error());
    auto tokenizerConfig = readJson(source / "tokenizer_config.json");
    if (!tokenizerConfig)
        return fail(tokenizerConfig.error());

    // The ids come from the config, so the tokenizer files and config.json agree on them, also
    // when a small vocabulary moves them.
    const std::pair<const char *, std::int64_t> audioTokens[] = {{kAudioStartToken, config.audioStartTokenId},
                                                                 {kAudioEndToken, config.audioEndTokenId},
                                                                 {kAudioPadToken, config.audioTokenId}};
    // Access through a non-const json creates a missing key as null, and the first push_back or
    // keyed write turns that null into an array or object, so a source without these lists works
    // too.
    json &added = (*tokenizer)["added_tokens"];
    json &decoder = (*tokenizerConfig)["added_tokens_decoder"];
    for (const auto &[content, id] : audioTokens) {
        json token = {{"content", content}, {"single_word", false}, {"lstrip", false},
                      {"rstrip", false},    {"normalized", false},  {"special", true}};
        // The decoder table is keyed by the id as text, such as "151669", so its entry carries no
        // id field. The copy is therefore stored before the id is set for the added_tokens list.
        decoder[std::to_string(id)] = token;
        token["id"] = id;
        added.push_back(token);
    }
    json &special = (*tokenizerConfig)["additional_special_tokens"];
    for (const auto &[content, id] : audioTokens)
        special.push_back(content);

    const json &model = (*tokenizer)["model"];
    std::string merges = "#version: 0.2\n";
    for (const json &merge : model["merges"]) {
        // A merge may be stored as a pair or as one string; ["a", "b"] and "a b" both give the
        // line "a b". Entries of another form are left out.
        if (merge.is_array() && merge.size() == 2)
            merges += merge[0].get<std::string>() + " " + merge[1].get<std::string>() + "\n";
        else if (merge.is_string())
            merges += merge.get<std::string>() + "\n";
    }
    // The four writes all run while this list is built, before the first result is looked at. One
    // failure does not stop the others, and the first one in list order is returned.
    for (auto result : {writeText(folder / "tokenizer.json", tokenizer->dump()),
                        writeText(folder / "tokenizer_config.json", tokenizerConfig->dump(2)),
                        writeText(folder / "vocab.json", model["vocab"].dump()),
                        writeText(folder / "merges.txt", merges)}) {
        if (!result)
            return result;
    }
    return {};
}

// Writes one weight matrix as .weight and .scales, plus .biases where the quantiser made them.
// Each tensor given to the writer is also put into keep, which the caller holds until after
// serialising.
void addQuantized(SafetensorsWriter &writer, const std::string &path, const Tensor &weight, const QuantSpec &spec,
                  std::vector<Tensor> &keep)
{
    QuantizedMatrix q = quantize(weight, spec);
    // Affine scales and biases are stored in 16 bits, as published packages
    // store them: 4.5 bits per weight at 4 bits and groups of 64.
    if (spec.mode == QuantizationMode::Affine) {
        // Two 16-bit values for each group of 64 weights add 32 / 64 = 0.5 bit per weight to the 4
        // bits. The result is made contiguous because bytesOf reads the memory straight through.
        q.scales = q.scales.to(kHalf).contiguous();
        q.biases = q.biases.to(kHalf).contiguous();
    }
    keep.insert(keep.end(), {q.packed, q.scales});
    writer.add(path + ".weight", SafetensorsDType::U32, shapeOf(q.packed), bytesOf(q.packed));
    // The declared type has to match the bytes: affine scales have just been converted to half
    // floats, while those of the other modes are written as single bytes.
    writer.add(path + ".scales", spec.mode == QuantizationMode::Affine ? SafetensorsDType::F16 : SafetensorsDType::U8,
               shapeOf(q.scales), bytesOf(q.scales));
    if (q.biases.defined()) {
        keep.push_back(q.biases);
        writer.add(path + ".biases", SafetensorsDType::F16, shapeOf(q.biases), bytesOf(q.biases));
    }
}

// One tensor of a package written piece by piece: its header entry first,
// its bytes later, in the same order.
struct PlannedTensor {
    std::string name;
    SafetensorsDType dtype;
    std::vector<std::int64_t> shape;
    // Zero while the plan is being listed; filled in when the offsets are laid out, and later
    // compared with the size of the tensor actually written.
    std::uint64_t bytes;
};

// For example, a 32-bit type with shape {1024, 128} gives 4 * 1024 * 128 = 524288 bytes. An empty
// shape gives one element, and a zero dimension gives 0.
std::uint64_t byteCount(SafetensorsDType dtype, const std::vector<std::int64_t> &shape)
{
    std::uint64_t n = elementSize(dtype);
    for (std::int64_t d : shape)
        n *= static_cast<std::uint64_t>(d);
    return n;
}

// Fills a matrix (or convolution kernel) with values of a prime-length pool
// of uniform values in [-1, 1) from a random start, scaled by 1 / sqrt(fan-in):
// rows never repeat, and products keep their scale through the layers.
void fillTiled(Tensor &t, const Tensor &pool, std::mt19937_64 &random)
{
    // Everything but the first dimension counts as fan-in: a {1024, 3072} matrix has 3072, and a
    // kernel [O, H, W, I] has H * W * I.
    const std::int64_t fanIn = t.numel() / t.size(0);
    const float scale = 1.0f / std::sqrt(static_cast<float>(fanIn));
    const std::int64_t poolSize = pool.numel();
    const float *src = pool.data_ptr<float>();
    float *dst = t.data_ptr<float>();
    // One draw for each tensor, from a generator seeded by the package seed, so the same seed
    // gives the same offsets as long as the tensors are visited in the same order.
    std::int64_t at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(poolSize));
    // Copies in runs that end at the end of the pool. With 1048573 values and a start at 1048570,
    // the first run takes 3 values, then at wraps to 0 and the next run starts at the front.
    for (std::int64_t i = 0, n = t.numel(); i < n;) {
        const std::int64_t count = std::min(n - i, poolSize - at);
        for (std::int64_t k = 0; k < count; ++k)
            dst[i + k] = src[at + k] * scale;
        i += count;
        at = (at + count) % poolSize;
    }
}

// The full-size path: every parameter generated, quantised and written in
// turn, then released, so the package never sits in memory whole.
Result<void, std::string> writeWeightsStreaming(const std::filesystem::path &path, const Qwen3ASRConfig &config,
                                                const PackageOptions &options)
{
    // Has to come before the pool is drawn below, since rand takes its values from this generator.
    // The tiling offsets use a second generator with the same seed.
    manual_seed(options.seed);
    Qwen3ASRModel model(config); // storage reserved, not touched
    ParameterSlots slots = model.parameterSlots();
    std::set<std::string> packed;
    const std::optional<QuantSpec> &spec = options.quantization;
    // Collects layer paths without the ".weight" ending. A layer whose row length does not pass
    // the check is left out and stays float32. The embedding is added by name, with the hidden
    // size as its row length.
    if (spec) {
        for (auto &[layerPath, layer] : model.linearLayers())
            if (checkQuantizable(*spec, layer->inputs()))
                packed.insert(layerPath);
        if (checkQuantizable(*spec, config.textConfig.hiddenSize))
            packed.insert("model.embed_tokens");
    }
    // Cuts the last dotted part: "model.embed_tokens.weight" becomes "model.embed_tokens".
    auto layerOf = [](const std::string &name) { return name.substr(0, name.rfind('.')); };
    // The ending is tested as well because other parameters of a packed layer share its path and
    // must stay float32.
    auto isPacked = [&](const std::string &name) { return name.ends_with(".weight") && packed.count(layerOf(name)); };

    // The file's data order is fixed here: slot order, and within a packed layer weight, scales,
    // biases. The writing loop below has to emit in exactly this order.
    std::vector<PlannedTensor> plan;
    for (auto &[name, slot] : slots) {
        if (isPacked(name)) {
            const std::int64_t rows = slot.shape[0], columns = slot.shape[1];
            const std::string layer = layerOf(name);
            const bool affine = spec->mode == QuantizationMode::Affine;
            // Shapes are computed from the spec because nothing has been quantised yet;
            // quantisation keeps the rows and changes only the column count.
            plan.push_back({layer + ".weight", SafetensorsDType::U32, {rows, packedColumns(*spec, columns)}, 0});
            plan.push_back({layer + ".scales", affine ? SafetensorsDType::F16 : SafetensorsDType::U8,
                            {rows, groupColumns(*spec, columns)}, 0});
            if (affine)
                plan.push_back({layer + ".biases", SafetensorsDType::F16, {rows, groupColumns(*spec, columns)}, 0});
        } else {
            plan.push_back({name, SafetensorsDType::F32, slot.shape, 0});
        }
    }
    json header = json::object();
    header["__metadata__"] = {{"format", "mlx"}};
    std::uint64_t offset = 0;
    for (auto &p : plan) {
        p.bytes = byteCount(p.dtype, p.shape);
        // Offsets count from the start of the data block after the header, and each tensor begins
        // where the last one ended. The json object sorts its keys by name, so the header text may
        // list tensors in another order than the data; the offsets tie the two together.
        header[p.name] = {{"dtype", std::string(toString(p.dtype))}, {"shape", p.shape}, {"data_offsets", {offset, offset + p.bytes}}};
        offset += p.bytes;
    }
    std::string text = header.dump();
    // Spaces bring the header to a multiple of 8 bytes: 1001 gets 7, and the outer remainder makes
    // 1000 get 0 instead of 8. This must precede the length field, which counts the padding.
    text.append((8 - text.size() % 8) % 8, ' ');

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The length is written byte by byte, lowest first, whatever the host's byte order: 1008 gives
    // f0 03 and six zero bytes.
    char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<char>((static_cast<std::uint64_t>(text.size()) >> (8 * i)) & 0xff);
    out.write(length, 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));

    const Tensor pool = rand({(1 << 20) - 3}).mul_(2).sub_(1); // 1048573 is prime
    std::mt19937_64 random(options.seed);
    std::size_t next = 0;
    // Writes the next planned tensor. Only the byte count is compared, so two tensors of equal
    // size in swapped order would pass; the order must be kept by the loops themselves. A mismatch
    // throws, and writeModelPackage reports it as a failure.
    auto emit = [&](const Tensor &t) {
        const Tensor c = t.contiguous();
        const auto bytes = bytesOf(c);
        if (next >= plan.size() || bytes.size() != plan[next].bytes)
            throw std::runtime_error("the written tensors do not follow the plan at " +
                                     (next < plan.size() ? plan[next].name : std::string("the end")));
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++next;
    };
    for (auto &[name, slot] : slots) {
        Tensor &value = *slot.tensor;
        // Tiling is for matrices and kernels. For a vector, numel / size(0) would always be 1, so
        // those parameters use the initialiser that comes with their slot.
        if (value.dim() >= 2)
            fillTiled(value, pool, random);
        else
            slot.initialise(value);
        if (isPacked(name)) {
            QuantizedMatrix q = quantize(value, *spec);
            emit(q.packed);
            if (spec->mode == QuantizationMode::Affine) {
                // The plan counted two bytes for each scale and bias, so they are converted before
                // they are emitted.
                emit(q.scales.to(kHalf));
                emit(q.biases.to(kHalf));
            } else {
                emit(q.scales);
            }
        } else {
            emit(value);
        }
        value = Tensor(); // give the storage back before the next parameter
    }
    out.close();
    // The stream remembers an earlier failed open or write, so this single test covers them all.
    // The second condition catches a plan that was not used up.
    if (!out || next != plan.size())
        return fail("cannot write " + path.string());
    return {};
}

} // namespace

Qwen3ASRConfig tinyConfig(std::int64_t vocabSize)
{
    Qwen3ASRConfig c;
    c.audioConfig.numMelBins = 128;
    c.audioConfig.encoderLayers = 2;
    c.audioConfig.encoderAttentionHeads = 4;
    c.audioConfig.encoderFfnDim = 64;
    c.audioConfig.dModel = 32;
    c.audioConfig.activationFunction = "gelu";
    c.audioConfig.maxSourcePositions = 1500;
    c.audioConfig.nWindow = 50;
    // Equal to the text hiddenSize here and in both full sizes; change the two together.
    c.audioConfig.outputDim = 32;
    c.audioConfig.nWindowInfer = 800;
    c.audioConfig.convChunksize = 500;
    c.audioConfig.downsampleHiddenSize = 8;
    c.textConfig.modelType = "qwen3";
    c.textConfig.vocabSize = vocabSize;
    c.textConfig.hiddenSize = 32;
    c.textConfig.intermediateSize = 64;
    c.textConfig.numHiddenLayers = 2;
    c.textConfig.numAttentionHeads = 4;
    c.textConfig.numKeyValueHeads = 2;
    // Set independently of hiddenSize: 4 heads of 16 make 64, while the hidden width is 32.
    c.textConfig.headDim = 16;
    c.textConfig.maxPositionEmbeddings = 65536;
    c.textConfig.rmsNormEps = 1e-6f;
    c.textConfig.tieWordEmbeddings = true;
    c.textConfig.ropeTheta = 1000000.0f;
    // The last audio id is 151671, so the vocabulary must be larger than that to hold all three.
    // 151936 gives 151669 to 151671; 1000 gives 997 to 999. Sizes under 3 would make the ids
    // negative.
    const bool realVocabulary = vocabSize > kFirstAudioTokenId + 2;
    c.audioStartTokenId = realVocabulary ? kFirstAudioTokenId : vocabSize - 3;
    c.audioEndTokenId = c.audioStartTokenId + 1;
    c.audioTokenId = c.audioStartTokenId + 2;
    c.supportLanguages = {"Chinese", "English"};
    return c;
}

// Starts from the small config, so whatever is not overwritten here, such as the mel bins, window
// sizes and rope settings, is shared by all sizes.
std::optional<Qwen3ASRConfig> fullSizeConfig(std::string_view name)
{
    if (name != "0.6b" && name != "1.7b")
        return std::nullopt;
    const bool large = name == "1.7b";
    Qwen3ASRConfig c = tinyConfig();
    AudioEncoderConfig &a = c.audioConfig;
    a.encoderLayers = large ? 24 : 18;
    a.dModel = large ? 1024 : 896;
    // Both sizes keep 64 values per head: 1024 / 16 and 896 / 14.
    a.encoderAttentionHeads = large ? 16 : 14;
    a.encoderFfnDim = large ? 4096 : 3584;
    a.outputDim = large ? 2048 : 1024;
    a.downsampleHiddenSize = 480;
    TextDecoderConfig &t = c.textConfig;
    t.vocabSize = 151936;
    t.hiddenSize = large ? 2048 : 1024;
    t.intermediateSize = large ? 6144 : 3072;
    t.numHiddenLayers = 28;
    t.numAttentionHeads = 16;
    t.numKeyValueHeads = 8;
    t.headDim = 128;
    c.audioStartTokenId = kFirstAudioTokenId;
    c.audioEndTokenId = kFirstAudioTokenId + 1;
    c.audioTokenId = kFirstAudioTokenId + 2;
    return c;
}

std::optional<std::filesystem::path> defaultTokenizerSource()
{
#ifdef QUILLO_TOKENIZER_DIR
    const std::filesystem::path folder = QUILLO_TOKENIZER_DIR;
    std::error_code ec;
    // Both files are needed, since writeTokenizer reads both. With an error code, a folder that
    // cannot be examined counts as absent instead of throwing.
    if (std::filesystem::exists(folder / "tokenizer.json", ec) && std::filesystem::exists(folder / "tokenizer_config.json", ec))
        return folder;
#endif
    return std::nullopt;
}

Result<void, std::string> writeModelPackage(const std::filesystem::path &folder, const PackageOptions &options)
{
    std::error_code ec;
    // An existing folder is no error, so the error code is tested and not the returned bool, which
    // is false in that case.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail("cannot create " + folder.string() + ": " + ec.message());

    // A copy, so that the quantisation settings can be added for config.json without touching the
    // caller's options.
    Qwen3ASRConfig config = options.config;
    if (options.quantization)
        config.quantizationConfig = Qwen3ASRQuantizationConfig{options.quantization->groupSize, options.quantization->bits,
                                                               std::string(toString(options.quantization->mode))};
    // The streaming path does not look at fixedTranscript, so the combination is refused rather
    // than ignored.
    if (options.fastRandom && options.fixedTranscript)
        return fail("a fixed transcript is offered for tiny packages only");
    if (options.fastRandom) {
        // The streaming path constructs the model directly from the config, so the config is
        // checked here; the other path gets its failure from create.
        if (auto ok = validate(config); !ok)
            return fail(ok.error().description());
        try {
            if (auto ok = writeWeightsStreaming(folder / "model.safetensors", config, options); !ok)
                return ok;
        } catch (const std::exception &e) {
            return fail(std::string("tensor failure: ") + e.what());
        }
    } else try {
        manual_seed(options.seed);
        auto model = Qwen3ASRModel::create(config);
        if (!model)
            return fail(model.error().description());

        std::set<std::string> packed; // layer paths written quantised
        if (options.quantization) {
            for (auto &[path, layer] : (*model)->linearLayers())
                if (checkQuantizable(*options.quantization, layer->inputs()))
                    packed.insert(path);
            if (checkQuantizable(*options.quantization, config.textConfig.hiddenSize))
                packed.insert("model.embed_tokens");
        }

        SafetensorsWriter writer;
        writer.setMetadata("format", "mlx");
        std::vector<Tensor> keep; // tensors whose bytes the writer copies
        // Added to the written names only. The packed set and the name comparisons below use the
        // model's own paths without it.
        const std::string prefix = options.thinkerLayout ? "thinker." : "";
        for (auto &[name, slot] : (*model)->parameterSlots()) {
            Tensor value = slot.tensor->contiguous();
            if (options.fixedTranscript && name == kFinalNormWeight)
                value = zeros_like(value);
            const std::string layer = name.substr(0, name.rfind('.'));
            if (name.ends_with(".weight") && packed.count(layer)) {
                addQuantized(writer, prefix + layer, value, *options.quantization, keep);
                continue;
            }
            // A kernel [8, 3, 3, 1] becomes [8, 1, 3, 3]. contiguous() lays the values out in the
            // new order, which bytesOf relies on.
            if (options.thinkerLayout && value.dim() == 4 && name.find("conv2d") != std::string::npos)
                value = value.permute({0, 3, 1, 2}).contiguous(); // [O, H, W, I] -> [O, I, H, W]
            keep.push_back(value);
            writer.add(prefix + name, SafetensorsDType::F32, shapeOf(value), bytesOf(value));
        }
        if (auto ok = writeText(folder / "model.safetensors", writer.serialize()); !ok)
            return ok;
    } catch (const std::exception &e) {
        return fail(std::string("tensor failure: ") + e.what());
    }
    if (auto ok = writeText(folder / "config.json", encodeQwen3ASRConfig(config)); !ok)
        return ok;
    if (options.tokenizerSource)
        return writeTokenizer(folder, *options.tokenizerSource, config);
    return {};
}

// Packs only the regular files directly inside the folder; subfolders are skipped. The folder path
// must not end in a slash, or its filename, used as the top name, would be empty.
Result<void, std::string> writeArchive(const std::filesystem::path &folder, const std::filesystem::path &archivePath)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), &archive_write_free);
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    if (archive_write_open_filename(out.get(), archivePath.c_str()) != ARCHIVE_OK)
        return fail("cannot create " + archivePath.string() + ": " + archive_error_string(out.get()));
    const std::string top = folder.filename().string();
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);

    archive_entry_set_pathname(entry.get(), (top + "/").c_str());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
        return fail(std::string("archive: ") + archive_error_string(out.get()));

    // The iteration order is unspecified, so the order of entries may differ between machines.
    for (const auto &file : std::filesystem::directory_iterator(folder)) {
        if (!file.is_regular_file())
            continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        const std::string data = contents.str();
        // The entry object is reused, and clearing it drops the fields of the previous file.
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), (top + "/" + file.path().filename().string()).c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size is part of the tar header, which comes before the data, so the file is read
        // completely first.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(out.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
            return fail(std::string("archive: ") + archive_error_string(out.get()));
    }
    // Closing writes the end of the archive and flushes the compressor. It is done explicitly
    // because an error inside the unique_ptr's deleter would go unnoticed.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return fail(std::string("archive: ") + archive_error_string(out.get()));
    return {};
}

} // namespace quillo::asr::tools
