// asr-transcribe: runs the on-device recogniser on one audio file and prints
// the transcript and where the time went; or, with --token-ids, prints the
// token ids of each line read from standard input (space-separated, one line
// per input line), to compare the tokenizer with other implementations.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "quillo/asr/BpeTokenizer.h"
#include "quillo/asr/Qwen3ASRSTT.h"

using namespace quillo::asr;

namespace {

// Process exit codes, one for each stage that can fail, so a calling script can tell them apart. A
// failed warm-up counts as a failed transcription.
enum Exit { kOk = 0, kUsage = 1, kModelLoadFailed = 2, kTranscriptionFailed = 3, kTokenizerLoadFailed = 4 };

struct Options {
    std::string model;            // model folder (required)
    std::string audio;            // audio file (required unless --token-ids)
    std::optional<std::string> language;
    std::optional<std::string> context;
    long long maxTokens = 4096;
    float temperature = 0;
    bool warmup = false;          // warm up before the timed run
    bool tokenIds = false;        // tokenizer mode
    bool plainText = false;       // --token-ids: added-token strings stay text
};

// Goes to standard error, which keeps standard output for transcripts and token ids.
void usage()
{
    std::fprintf(stderr,
                 "usage: asr-transcribe --model DIR [options] FILE\n"
                 "       asr-transcribe --model DIR --token-ids [--plain] < lines\n"
                 "  --language NAME      language hint, e.g. Chinese or English (default: none)\n"
                 "  --context TEXT       hotword context (default: none)\n"
                 "  --max-tokens N       token limit (default 4096)\n"
                 "  --temperature T      0 decodes greedily (default 0)\n"
                 "  --warmup             warm the model up before the timed run\n"
                 "  --token-ids          print the token ids of each standard-input line\n"
                 "  --plain              with --token-ids: encode added-token strings as text\n");
}

// Fills the options from the command line and returns false for an unknown option, a missing
// value, a second file name or a missing required argument; main() then prints the usage text.
bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument whatever it looks like, so "--model --plain" names a folder
        // called "--plain". At the end of the line it returns null; the && then fails, no later
        // branch matches an option starting with "--", and the final else rejects the command
        // line.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (arg == "--warmup")
            o.warmup = true;
        else if (arg == "--token-ids")
            o.tokenIds = true;
        else if (arg == "--plain")
            o.plainText = true;
        else if (arg == "--model" && (v = value()))
            o.model = v;
        else if (arg == "--language" && (v = value()))
            o.language = v;
        else if (arg == "--context" && (v = value()))
            o.context = v;
        else if (arg == "--max-tokens" && (v = value()))
            o.maxTokens = std::atoll(v);
        else if (arg == "--temperature" && (v = value()))
            o.temperature = std::strtof(v, nullptr);
        else if (!arg.starts_with("--") && o.audio.empty())
            o.audio = std::string(arg);
        else
            return false;
    }
    // Token mode needs no audio file; one given anyway is accepted and not used.
    return !o.model.empty() && (o.tokenIds || !o.audio.empty());
}

int printTokenIds(const Options &o)
{
    // Only the tokenizer is loaded from the model folder, so this mode does not wait for the
    // recogniser.
    auto tokenizer = BpeTokenizer::load(o.model);
    if (!tokenizer) {
        std::fprintf(stderr, "asr-transcribe: %s\n", tokenizer.error().description().c_str());
        return kTokenizerLoadFailed;
    }
    const SpecialTokens specials = o.plainText ? SpecialTokens::Ignore : SpecialTokens::Match;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string out;
        // The separator is added only once something is in the string, so ids 12, 7 and 305 become
        // "12 7 305" with no space at either end.
        for (std::int32_t id : tokenizer->encode(line, specials))
            out += (out.empty() ? "" : " ") + std::to_string(id);
        std::printf("%s\n", out.c_str());
    }
    return kOk;
}

int transcribe(const Options &o)
{
    const auto loadStart = std::chrono::steady_clock::now();
    auto loaded = Qwen3ASRSTT::load(o.model);
    // Taken before the result is checked, so printing and warm-up do not count as load time. The
    // steady clock is not disturbed by changes to the system time.
    const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    if (!loaded) {
        std::fprintf(stderr, "asr-transcribe: %s\n", loaded.error().description().c_str());
        return kModelLoadFailed;
    }
    // The first * opens the result and the second follows the pointer inside it, so this reference
    // is good only while loaded exists.
    Qwen3ASRSTT &stt = **loaded;
    if (o.warmup) {
        // get() blocks until the warm-up has finished, so it cannot overlap the timed run below.
        if (auto warm = stt.warmup().get(); !warm) {
            std::fprintf(stderr, "asr-transcribe: warm-up: %s\n", warm.error().description().c_str());
            return kTranscriptionFailed;
        }
    }
    // Filled by position: the order here must match that of TranscribeOptions.
    TranscribeOptions options{o.language, o.context, o.maxTokens, o.temperature};
    auto result = stt.transcribe(std::filesystem::path(o.audio), options).get();
    if (!result) {
        std::fprintf(stderr, "asr-transcribe: %s\n", result.error().description().c_str());
        return kTranscriptionFailed;
    }
    const TranscriptionStats &s = result->stats;
    // Only the transcript goes to standard output; the figures go to standard error, so
    // redirecting the output captures the text alone.
    std::printf("%s\n", result->text.c_str());
    std::fprintf(stderr, "load %.3f s (quantised layers packed, weights mapped)\n", loadSeconds);
    std::fprintf(stderr, "language: %s\n", result->language ? result->language->c_str() : "(none)");
    // An encoder time of 2.5 s for 10 s of audio prints as 0.250 s per audio second. Audio of zero
    // length prints 0 instead of dividing by zero.
    std::fprintf(stderr, "audio %.2f s; features %.3f s; encoder %.3f s (%.3f s per audio second, %lld audio tokens)\n",
                 result->audioDuration, s.featureSeconds, s.encoderSeconds,
                 result->audioDuration > 0 ? s.encoderSeconds / result->audioDuration : 0.0,
                 static_cast<long long>(s.audioTokens));
    // 120 tokens decoded in 4 s print as 30.0 tokens/s; a decode time of zero prints 0.
    std::fprintf(stderr, "prefill %.3f s (%lld prompt tokens); decode %.3f s (%lld tokens, %.1f tokens/s)\n",
                 s.prefillSeconds, static_cast<long long>(s.promptTokens), s.decodeSeconds,
                 static_cast<long long>(s.generatedTokens),
                 s.decodeSeconds > 0 ? static_cast<double>(s.generatedTokens) / s.decodeSeconds : 0.0);
    // The real-time factor is asked for only when there is audio to relate the time to.
    std::fprintf(stderr, "total %.3f s; real-time factor %.3f\n", result->processingTime,
                 result->audioDuration > 0 ? result->rtf() : 0.0);
    return kOk;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return kUsage;
    }
    return o.tokenIds ? printTokenIds(o) : transcribe(o);
}
