// quillo-postprocess: reads lines on standard input and prints one
// post-processed line per input line, so the normaliser and the whole pipeline
// can be tried on real sentences.
//
//   quillo-postprocess --mode itn < sentences.txt
//   echo '我买了三个苹果，花了二十五块五' | quillo-postprocess
#include "quillo/postprocessing/PostProcessingPipeline.h"

#include "quillo/bridge/SecureFiles.h"
#include "quillo/domain/ITN/ITNNormalizer.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// These values are the process exit status and are spelled out as numbers in the usage text, so a
// change here needs the same change in printUsage().
enum ExitCode {
    kOk = 0,
    kUsage = 1,
    kRulesUnreadable = 2,
    kAssetsMissing = 3,
    kInputFailed = 4,
};

struct Options {
    enum class Mode { itn, pipeline };
    Mode mode = Mode::pipeline;
    std::optional<std::string> language;     // none: ITN runs on text with Chinese characters
    std::optional<std::string> rulesFile;    // none: the built-in default rules
    std::optional<std::string> itnDirectory; // none: QUILLO_ITN_DIR, then the installed and build-tree folders
    bool replace = true;
    bool itn = true;
    bool verbose = false;
};

// The stream is a parameter because requested help goes to standard output, while the text shown
// after bad arguments goes to standard error and stays out of piped results.
void printUsage(std::ostream &out)
{
    out << "usage: quillo-postprocess [options] < input.txt\n"
           "\n"
           "Prints one post-processed line per line of standard input.\n"
           "\n"
           "  --mode itn|pipeline  itn: inverse text normalisation only;\n"
           "                       pipeline: ITN, CJK/Latin spacing, replacement rules\n"
           "                       and the ASCII trim (default: pipeline)\n"
           "  --language LANG      recognition language passed to ITN (default: none,\n"
           "                       ITN runs on lines that contain Chinese characters)\n"
           "  --rules FILE         replacement rule text (default: the built-in rules)\n"
           "  --no-replace         pipeline without replacement rules\n"
           "  --no-itn             pipeline without ITN\n"
           "  --itn-dir DIR        folder searched first for the two transducer files (as\n"
           "                       $QUILLO_ITN_DIR; then the installed and build-tree copies)\n"
           "  --verbose            write the pipeline's diagnostic lines to standard error\n"
           "  -h, --help           show this text\n"
           "\n"
           "Exit codes: 0 done, 1 bad arguments, 2 rules file unreadable,\n"
           "3 ITN asked for but the transducers were not found, 4 input not readable.\n";
}

// Returns nothing at the first argument it can't accept, which main() turns into the usage text
// and kUsage. When an option is repeated, the last one wins.
std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the argument after the current one and moves i on to it through the reference
        // capture, so the loop doesn't read it again as an option. With "--rules a.txt" at
        // positions 1 and 2, i becomes 2 here and the loop goes on at 3. The value is taken as it
        // stands, even if it starts with dashes.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--mode") {
            // A missing value needs no check of its own: an empty optional equals neither string
            // and ends in the else branch.
            const auto mode = value();
            if (mode == "itn")
                options.mode = Options::Mode::itn;
            else if (mode == "pipeline")
                options.mode = Options::Mode::pipeline;
            else
                return std::nullopt;
        } else if (arg == "--language") {
            // Assigns and tests in one step. The test is whether a value was present, so an empty
            // string argument is accepted.
            if (!(options.language = value()))
                return std::nullopt;
        } else if (arg == "--rules") {
            if (!(options.rulesFile = value()))
                return std::nullopt;
        } else if (arg == "--itn-dir") {
            if (!(options.itnDirectory = value()))
                return std::nullopt;
        } else if (arg == "--no-replace") {
            options.replace = false;
        } else if (arg == "--no-itn") {
            options.itn = false;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // Runs ahead of parse(), which would reject -h as unknown. Help therefore wins over any bad
    // argument, and also when it stands where a value is expected, as in "--rules -h".
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(std::cout);
            return kOk;
        }
    }
    const auto options = parse(argc, argv);
    if (!options) {
        printUsage(std::cerr);
        return kUsage;
    }
    // Has to come before hasAssets() so that the search can see the folder. The final 1 overwrites
    // a value already in the environment.
    if (options->itnDirectory)
        ::setenv("QUILLO_ITN_DIR", options->itnDirectory->c_str(), 1);

    using namespace quillo;
    // --no-itn only counts in pipeline mode; with --mode itn the transducers are still required.
    const bool wantITN = options->mode == Options::Mode::itn || options->itn;
    if (wantITN && !domain::ITNNormalizer::hasAssets()) {
        std::cerr << "quillo-postprocess: the ITN transducers were not found (set --itn-dir or QUILLO_ITN_DIR)\n";
        return kAssetsMissing;
    }

    std::string rules = domain::TextReplacementEngine::defaultPunctuationDSL();
    // A given file replaces the default rules entirely. It is read even with --no-replace, so an
    // unreadable one still ends the run.
    if (options->rulesFile) {
        auto text = files::readFile(*options->rulesFile);
        if (!text) {
            std::cerr << "quillo-postprocess: " << text.error().describe() << '\n';
            return kRulesUnreadable;
        }
        rules = std::move(*text);
    }

    QCoreApplication application(argc, argv);
    postprocessing::PostProcessingPipelineConfig config;
    config.itnInstallState = domain::ITNInstallState::ready();
    config.itnEnabled = options->itn;
    config.textReplacementEnabled = options->replace;
    config.textReplacementDSL = rules;
    // The engine is built once and shared by all lines. Rule errors are only reported, and the run
    // goes on.
    if (options->replace) {
        config.textReplacementEngine = std::make_shared<const domain::TextReplacementEngine>(rules);
        for (const auto &error : config.textReplacementEngine->errors())
            std::cerr << "quillo-postprocess: rules line " << error.line << ": " << error.message << '\n';
    }
    postprocessing::PostProcessingEnvironment environment;
    if (options->verbose)
        environment.log = [](std::string_view line) { std::cerr << line << '\n'; };
    // Lives outside the loop because each run() receives the state the previous line returned.
    postprocessing::PostProcessingPipelineState state;

    std::string line;
    while (std::getline(std::cin, line)) {
        // Drops the carriage return of CRLF input, so "abc\r" becomes "abc". The empty check is
        // needed because back() on an empty string is undefined.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // This mode calls the normaliser directly, so config, state and environment, and with them
        // --verbose, have no effect on it.
        if (options->mode == Options::Mode::itn) {
            std::cout << domain::ITNNormalizer::normalize(line, options->language).text << '\n';
            continue;
        }
        postprocessing::PostProcessingPipelineInput input;
        input.text = line;
        input.language = options->language;
        const auto output = postprocessing::PostProcessingPipeline::run(input, config, state, environment);
        state = output.state;
        std::cout << output.output << '\n';
    }
    std::cout.flush();
    // The loop also ends at normal end of input, which sets the eof and fail bits; only bad()
    // marks a real read error. Lines handled before it have already been written.
    if (std::cin.bad()) {
        std::cerr << "quillo-postprocess: standard input could not be read\n";
        return kInputFailed;
    }
    return kOk;
}
