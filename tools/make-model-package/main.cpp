// make-model-package: writes a Qwen3-ASR model package with random weights in
// the real file layout, for tests and benchmarks: a small network, or one of
// the published sizes (about 2.4 GB at 0.6B in float32; write it outside the
// repository).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ModelPackageMaker.h"

namespace {

// The process exit status. kUsage also covers option combinations and quantisation settings that
// are refused.
enum Exit { kOk = 0, kUsage = 1, kNoTokenizer = 2, kWriteFailed = 3, kArchiveFailed = 4 };

// The command line as given. Names and numbers are kept raw here and are turned into checked
// PackageOptions in main.
struct Options {
    std::string out;                 // package folder (required)
    std::string quantize;            // "", affine, mxfp4, mxfp8, nvfp4
    long long bits = 0;              // 0: the mode's default (affine 4)
    long long groupSize = 0;         // 0: the mode's default (affine 64)
    bool thinkerLayout = false;
    bool archive = false;            // also write <out>.tar.gz
    bool noTokenizer = false;
    bool fixedTranscript = false;
    std::string tokenizer;           // folder with tokenizer.json and tokenizer_config.json
    // Matters for the tiny network only; a full-size config replaces it with its own.
    long long vocabSize = 151936;
    std::string config = "tiny";     // tiny, 0.6b or 1.7b
    unsigned long long seed = 1;
};

void usage()
{
    // Goes to stderr, as the error messages do, so stdout carries nothing but the folder path on
    // success.
    std::fprintf(stderr,
                 "usage: make-model-package --out DIR [options]\n"
                 "  --config NAME        tiny (default), or the full-size 0.6b or 1.7b network\n"
                 "  --quantize MODE      affine, mxfp4, mxfp8 or nvfp4 (default: none)\n"
                 "  --bits N             affine: 2, 3, 4, 5, 6 or 8 (default 4)\n"
                 "  --group-size N       affine: 32, 64 or 128 (default 64)\n"
                 "  --thinker-layout     store names under \"thinker.\" with conv weights [O, I, H, W]\n"
                 "  --archive            also write DIR.tar.gz with DIR's name as its top folder\n"
                 "  --tokenizer DIR      base tokenizer folder (default: the one fetched by the install step)\n"
                 "  --no-tokenizer       write no tokenizer files\n"
                 "  --fixed-transcript   zero the decoder's final norm: the same short transcript\n"
                 "                       (\"!!!!!!!!!!\") whatever the audio (tiny packages only)\n"
                 "  --vocab-size N       text vocabulary (default 151936)\n"
                 "  --seed N             random seed (default 1)\n");
}

// Returns false for an unknown option, a missing value, no --out, or a vocabulary under 3. Numbers
// are not checked here: text that is no number becomes 0, which for --bits and --group-size means
// the default.
bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read it as an
        // option. At the end of the list it returns null: a final "--bits" then matches no branch
        // and ends in the return false below.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        // Filled inside the conditions below. The name is compared first, so value() runs, and i
        // moves, only for the option that matched.
        const char *v = nullptr;
        if (arg == "--thinker-layout")
            o.thinkerLayout = true;
        else if (arg == "--archive")
            o.archive = true;
        else if (arg == "--no-tokenizer")
            o.noTokenizer = true;
        else if (arg == "--fixed-transcript")
            o.fixedTranscript = true;
        else if (arg == "--out" && (v = value()))
            o.out = v;
        else if (arg == "--config" && (v = value()))
            o.config = v;
        else if (arg == "--quantize" && (v = value()))
            o.quantize = v;
        else if (arg == "--bits" && (v = value()))
            o.bits = std::atoll(v);
        else if (arg == "--group-size" && (v = value()))
            o.groupSize = std::atoll(v);
        else if (arg == "--tokenizer" && (v = value()))
            o.tokenizer = v;
        else if (arg == "--vocab-size" && (v = value()))
            o.vocabSize = std::atoll(v);
        else if (arg == "--seed" && (v = value()))
            o.seed = std::strtoull(v, nullptr, 10);
        else
            return false;
    }
    // The three audio tokens take the last three ids of a small vocabulary, so it needs at least 3
    // entries.
    return !o.out.empty() && o.vocabSize >= 3;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace quillo::asr;
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return kUsage;
    }
    tools::PackageOptions package;
    package.config = tools::tinyConfig(o.vocabSize);
    if (o.config != "tiny") {
        const auto full = tools::fullSizeConfig(o.config);
        if (!full) {
            usage();
            return kUsage;
        }
        // Refused before anything is written, because the streaming path used for full sizes
        // applies neither option.
        if (o.thinkerLayout || o.fixedTranscript) {
            std::fprintf(stderr, "make-model-package: --thinker-layout and --fixed-transcript are for tiny packages only\n");
            return kUsage;
        }
        package.config = *full;
        package.fastRandom = true;
    }
    package.thinkerLayout = o.thinkerLayout;
    package.fixedTranscript = o.fixedTranscript;
    package.seed = o.seed;
    // Without --quantize this block is skipped, and --bits and --group-size have no effect.
    if (!o.quantize.empty()) {
        QuantSpec spec;
        spec.mode = quantizationModeFromString(o.quantize);
        spec.bits = spec.mode == QuantizationMode::Mxfp8 ? 8 : 4;
        // Together with the line above, the defaults as bits / group size are: affine 4 / 64,
        // mxfp4 4 / 32, mxfp8 8 / 32, nvfp4 4 / 16.
        spec.groupSize = spec.mode == QuantizationMode::Affine ? 64 : spec.mode == QuantizationMode::Nvfp4 ? 16 : 32;
        if (o.bits)
            spec.bits = o.bits;
        if (o.groupSize)
            spec.groupSize = o.groupSize;
        // Checked after the overrides, so that the final combination of mode, bits and group size
        // is judged.
        if (auto ok = validate(spec); !ok) {
            std::fprintf(stderr, "make-model-package: %s\n", ok.error().description().c_str());
            return kUsage;
        }
        package.quantization = spec;
    }
    // --no-tokenizer wins over --tokenizer. Only the default folder can be found missing here; a
    // folder given by name is first opened by writeModelPackage, and a failure there ends in
    // kWriteFailed.
    if (!o.noTokenizer) {
        package.tokenizerSource = o.tokenizer.empty() ? tools::defaultTokenizerSource()
                                                      : std::optional<std::filesystem::path>(o.tokenizer);
        if (!package.tokenizerSource) {
            std::fprintf(stderr, "make-model-package: no base tokenizer; run scripts/fetch-tokenizer.sh or pass "
                                 "--tokenizer DIR or --no-tokenizer\n");
            return kNoTokenizer;
        }
    }
    // Works on the text of the path alone: "./a/../pkg" becomes "pkg". A trailing slash is kept,
    // which the archive step below has to handle.
    const std::filesystem::path folder = std::filesystem::path(o.out).lexically_normal();
    if (auto ok = tools::writeModelPackage(folder, package); !ok) {
        std::fprintf(stderr, "make-model-package: %s\n", ok.error().c_str());
        return kWriteFailed;
    }
    if (o.archive) {
        // "pkg/" has no filename, so its parent path "pkg" is used. Otherwise the archive would be
        // named "pkg/.tar.gz" and its top folder would have no name. As it is, pkg.tar.gz lies
        // beside the folder and is not picked up while packing.
        std::filesystem::path base = folder.has_filename() ? folder : folder.parent_path();
        if (auto ok = tools::writeArchive(base, base.string() + ".tar.gz"); !ok) {
            std::fprintf(stderr, "make-model-package: %s\n", ok.error().c_str());
            return kArchiveFailed;
        }
    }
    std::printf("%s\n", folder.c_str());
    return kOk;
}
