/*
 * Collects facts about the machine, the process and the model folder and renders them as a
 * sectioned text report or a small key-value summary. Gathering is kept apart from rendering:
 * gatherInputs reads the live system into ReportInputs, and buildReportText works from that value,
 * going to disk itself only for the model files and the log tail. The overloads without inputs
 * gather first and then call the ones that take them. Facts that could not be found stay empty
 * until rendering, where most become "unknown".
 */
#include "quillo/diagnostics/DiagnosticsReport.h"

#include <QCoreApplication>
#include <QDateTime>

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/bridge/ByteCountFormat.h"
#include "quillo/bridge/InstalledMemory.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/XdgPaths.h"
#include "quillo/core/LogRotationPlanner.h"
#include "quillo/core/ProviderLifecycle.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/models/OnDeviceSupport.h"

// POSIX leaves this declaration to the program. It must stand at global scope, as inside the
// namespace it would name a different variable.
extern char **environ;

namespace quillo::diagnostics {

namespace {

constexpr std::size_t kLogTailLines = 200;
// Inclusive limit in bytes; larger files are not opened for the pointer check, so big model
// weights are not read into memory.
constexpr std::uintmax_t kPointerSizeLimit = 5119;
constexpr std::string_view kLfsPointerIdentifier = "https://git-lfs.github.com/spec/v1";

std::string trimmedWhitespace(const std::string &text)
{
    const char *space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

std::optional<std::string> firstValue(const std::filesystem::path &file, const std::string &key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The key is matched as a prefix, so the padding that may stand between it and the colon
        // does no harm. Lines with an empty value are passed over, and reading stops at the first
        // usable one, which suits /proc/cpuinfo, where the same key recurs for each processor. A
        // file that cannot be opened gives no lines and so no value.
        if (!line.starts_with(key))
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string value = trimmedWhitespace(line.substr(colon + 1));
        if (!value.empty())
            return value;
    }
    return std::nullopt;
}

std::string flag(bool value)
{
    return value ? "true" : "false";
}

std::string modelFileLine(const std::filesystem::path &folder, const std::string &name)
{
    const auto path = folder / name;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // Any failure to obtain the size is shown as missing, not just an absent file.
    if (error)
        return "file: " + name + " (missing)";
    std::string line = "file: " + name + " (" + formatByteCount(size) + ")";
    if (size <= kPointerSizeLimit) {
        auto text = files::readFile(path);
        // A Git LFS pointer is a small text file that stands where the real content has not been
        // fetched. The file then exists under the right name, so without this mark the report
        // would show only a suspiciously small size.
        if (text && text->find(kLfsPointerIdentifier) != std::string::npos)
            line += " [git-lfs pointer]";
    }
    return line;
}

std::vector<std::string> logTail(const std::filesystem::path &file)
{
    // An unreadable file yields the single line "(missing)", whereas an empty one yields no lines
    // at all.
    auto text = files::readFile(file);
    if (!text)
        return {"(missing)"};
    std::vector<std::string> lines;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        if (!piece.empty())
            lines.emplace_back(piece);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Blank lines were dropped before counting, so the limit applies to lines with content: of 250
    // such lines the first 50 go and the newest 200 stay in order. The size check also keeps the
    // iterator arithmetic from stepping before the beginning.
    if (lines.size() > kLogTailLines)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLogTailLines));
    return lines;
}

app::MLXCompatibilityStatus compatibilityOf(const SystemFacts &facts)
{
    // A present device stands for a built-in backend, which is how gatherSystemFacts fills the
    // field. Judging from the facts alone keeps the verdict consistent with the values printed
    // beside it.
    return app::MLXCompatibilityStatus::evaluate(facts.device.has_value(), facts.memoryBytes);
}

} // namespace

std::filesystem::path DiagnosticsReport::logFolder()
{
    // Resolved on the first call and kept for the life of the process, so later changes to the
    // environment do not move the folder.
    static const std::filesystem::path folder = paths::resolveFolders().logs;
    return folder;
}

std::string DiagnosticsReport::timestamp(async::WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
}

SystemFacts DiagnosticsReport::gatherSystemFacts()
{
    SystemFacts facts;
    struct utsname names {};
    if (::uname(&names) == 0) {
        facts.os = std::string(names.sysname) + " " + names.release;
        if (auto pretty = firstValue("/etc/os-release", "PRETTY_NAME")) {
            std::string name = *pretty;
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            facts.os += " (" + name + ")";
        }
        // An empty machine name leaves arch unset, so it is later shown as "unknown" and not as a
        // blank.
        if (names.machine[0] != '\0')
            facts.arch = names.machine;
    } else {
        facts.os = "unknown";
    }
    facts.cpu = firstValue("/proc/cpuinfo", "model name");
    facts.memoryBytes = machine::installedMemoryBytes();
    // The processor name and memory size must be set before this point, because the device
    // description is built from both. Without the backend the device stays empty, which
    // compatibilityOf reads as having none.
    if (models::hasCPUTensorBackend())
        facts.device = TensorDevice{"CPU tensor backend (" + facts.cpu.value_or("unknown CPU") + ")", false, false,
                                    true, facts.memoryBytes};
    return facts;
}

AppIdentity DiagnosticsReport::appIdentityFromInfoFile(const std::filesystem::path &file,
                                                       std::optional<std::string> executable)
{
    AppIdentity identity;
    // Set before the file is opened, so the early returns below still report the executable when
    // the information file is absent or malformed.
    identity.executable = std::move(executable);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return identity;
    // With exceptions off, a syntax error gives a discarded value, which is not an object, so the
    // next check covers malformed text as well as a valid array or number.
    const auto document = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return identity;
    const auto text = [&document](const char *key) -> std::optional<std::string> {
        const auto found = document.find(key);
        // Values are not converted: a build written as the number 42 stays unknown, while "42" is
        // taken.
        if (found == document.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    identity.bundle = text("CFBundleIdentifier");
    identity.version = text("CFBundleShortVersionString");
    identity.build = text("CFBundleVersion");
    return identity;
}

ReportInputs DiagnosticsReport::gatherInputs()
{
    ReportInputs inputs;
    // Without a Qt application object the identity stays empty, and the report then leaves out its
    // App section altogether.
    if (auto *app = QCoreApplication::instance()) {
        // <prefix>/bin/quillo reads <prefix>/share/quillo/info.json (the build
        // tree has one too).
        const QString path = app->applicationFilePath();
        const std::filesystem::path executable = path.toStdString();
        inputs.app = appIdentityFromInfoFile(
            executable.parent_path().parent_path() / "share" / "quillo" / "info.json",
            path.isEmpty() ? std::nullopt : std::optional<std::string>(path.toStdString()));
    }
    inputs.system = gatherSystemFacts();
    inputs.backendDiagnostics = models::MLXMetalLibraryLocator::diagnosticsString();
    inputs.modelsRoot = models::MLXModelDirectoryResolver::modelsRootDirectory();
    // The array ends with a null pointer, and environ itself may be null, for example after
    // clearenv.
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // The first "=" divides, so "MLX_A=b=c" gives the name "MLX_A" and the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string name(text.substr(0, equals));
        // Only these two prefixes are collected; the rest of the environment, which can hold
        // credentials, does not enter the report.
        if (name.starts_with("MLX_") || name.starts_with("METAL_"))
            inputs.environment.emplace_back(std::move(name), std::string(text.substr(equals + 1)));
    }
    inputs.logFolder = logFolder();
    inputs.now = std::chrono::system_clock::now();
    return inputs;
}

std::string DiagnosticsReport::buildReportText(const std::string &error, const std::string &model,
                                               const ReportInputs &inputs)
{
    // Each entry is normally one output line, and an empty entry makes the blank line that closes
    // a section. Line breaks are added only when the entries are joined at the end.
    std::vector<std::string> lines;
    lines.emplace_back("Quillo Diagnostics (warmup failure)");
    lines.push_back("timestamp: " + timestamp(inputs.now));
    lines.emplace_back();

    if (inputs.app) {
        const auto &app = *inputs.app;
        lines.emplace_back("== App ==");
        lines.push_back("app id: " + app.bundle.value_or("unknown"));
        lines.push_back("version: " + app.version.value_or("unknown") + " (" + app.build.value_or("unknown") + ")");
        lines.push_back("executable: " + app.executable.value_or("unknown"));
        lines.emplace_back();
    }

    lines.emplace_back("== Error ==");
    lines.push_back(error);
    lines.emplace_back();

    const auto &system = inputs.system;
    lines.emplace_back("== System ==");
    lines.push_back("os: " + system.os);
    lines.push_back("arch: " + system.arch.value_or("unknown"));
    lines.push_back("cpu: " + system.cpu.value_or("unknown"));
    lines.push_back("memory: " + formatByteCount(system.memoryBytes));
    // The line is left out when the answer is not known, so its absence differs from "false".
    if (system.translated)
        lines.push_back("rosetta: " + flag(*system.translated));
    lines.emplace_back();

    const auto status = compatibilityOf(system);
    lines.emplace_back("== MLX Compatibility ==");
    lines.push_back("status: " + status.reason());
    lines.push_back("compatible: " + flag(status.isCompatible()));
    if (!status.isCompatible())
        lines.push_back("message: " + status.userMessage());
    lines.emplace_back();

    lines.emplace_back("== CPU Tensor Backend ==");
    if (system.device) {
        lines.push_back("device: " + system.device->name);
        lines.push_back("lowPower: " + flag(system.device->lowPower));
        lines.push_back("removable: " + flag(system.device->removable));
        lines.push_back("headless: " + flag(system.device->headless));
        lines.push_back("maxWorkingSet: " + formatByteCount(system.device->maxWorkingSet));
    } else {
        lines.emplace_back("device: (none)");
    }
    lines.emplace_back();

    lines.emplace_back("== Tensor Backend Library ==");
    {
        std::istringstream in(inputs.backendDiagnostics);
        std::string line;
        // Blank lines are dropped because in this report they separate sections.
        while (std::getline(in, line))
            if (!line.empty())
                lines.push_back(line);
    }
    lines.emplace_back();

    using models::MLXModelDirectoryResolver;
    const auto folder = MLXModelDirectoryResolver::modelDirectory(model, inputs.modelsRoot);
    // An empty folder means the identifier was not accepted. All required files then count as
    // missing, and the file lines below are written without touching the disk, so the section
    // keeps the same shape in both cases.
    const auto missing = folder ? MLXModelDirectoryResolver::missingModelFiles(*folder)
                                : MLXModelDirectoryResolver::requiredFiles();
    lines.emplace_back("== Model ==");
    lines.push_back("model: " + model);
    lines.push_back("model dir: " + (folder ? folder->string() : std::string("(not a valid model identifier)")));
    std::string missingText;
    for (const auto &name : missing)
        missingText += (missingText.empty() ? "" : ", ") + name;
    lines.push_back("missing files: " + (missing.empty() ? std::string("(none)") : missingText));
    for (const auto &name : MLXModelDirectoryResolver::requiredFiles())
        lines.push_back(folder ? modelFileLine(*folder, name) : "file: " + name + " (missing)");
    lines.emplace_back();

    lines.emplace_back("== Environment (MLX_, METAL_) ==");
    // A copy is sorted because the inputs are const; ordering by name and then value makes the
    // text independent of the order in which the process received its variables.
    auto environment = inputs.environment;
    std::sort(environment.begin(), environment.end());
    if (environment.empty())
        lines.emplace_back("(none)");
    for (const auto &[name, value] : environment)
        lines.push_back(name + "=" + value);
    lines.emplace_back();

    lines.emplace_back("== Quillo Log Tail ==");
    // The log file name comes from inputs.now, the same moment as the report's timestamp, so the
    // tail belongs to the report's own time even if the clock moves on while the text is built.
    for (auto &line : logTail(inputs.logFolder / core::LogRotationPlanner::logFileName(inputs.now)))
        lines.push_back(std::move(line));

    std::string text;
    // Breaks go between entries only, so the text does not end with an added newline.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

std::optional<std::filesystem::path> DiagnosticsReport::writeWarmupFailureReport(const std::string &error,
                                                                                 const std::string &model)
{
    return writeWarmupFailureReport(error, model, gatherInputs());
}

std::optional<std::filesystem::path> DiagnosticsReport::writeWarmupFailureReport(const std::string &error,
                                                                                 const std::string &model,
                                                                                 const ReportInputs &inputs)
{
    // The name is precise to the second, so reports made within the same second get the same path.
    const auto path = inputs.logFolder / ("diagnostics-" + timestamp(inputs.now) + ".txt");
    const std::string text = buildReportText(error, model, inputs);
    // The folder has to be in place before the write. Building the text earlier does not depend on
    // it, since an absent log is reported as "(missing)".
    if (!files::ensurePrivateFolder(inputs.logFolder))
        return std::nullopt;
    if (!files::writeFileAtomically(path, text))
        return std::nullopt;
    return path;
}

std::map<std::string, std::string> DiagnosticsReport::systemSnapshot()
{
    return systemSnapshot(gatherSystemFacts());
}

std::map<std::string, std::string> DiagnosticsReport::systemSnapshot(const SystemFacts &facts)
{
    const auto status = compatibilityOf(facts);
    // All values are text. Memory appears twice, once formatted for reading and once as a plain
    // byte count that can be compared or parsed.
    std::map<std::string, std::string> snapshot{
        {"os", facts.os},
        {"arch", facts.arch.value_or("unknown")},
        {"cpu", facts.cpu.value_or("unknown")},
        {"memory", formatByteCount(facts.memoryBytes)},
        {"memory_bytes", std::to_string(facts.memoryBytes)},
        {"metal_device", facts.device ? facts.device->name : std::string("none")},
        {"mlx_compatible", flag(status.isCompatible())},
        {"mlx_compatibility_reason", status.reason()},
    };
    // The key exists only when the answer is known, so readers must allow for its absence.
    if (facts.translated)
        snapshot.emplace("rosetta", flag(*facts.translated));
    return snapshot;
}

std::string DiagnosticsReport::sanitizeForDisplay(const std::string &text)
{
    // The report shows failures exactly as the provider lifecycle does.
    return core::sanitizeProviderFailure(text);
}

} // namespace quillo::diagnostics
