/*
 * Checks the diagnostics report as text and as a private file, and also the system snapshot, the
 * application identity and the shortening of errors for display. The fixture fills ReportInputs
 * with fixed facts and a small model folder, so a report can be compared with literal text. The
 * log tail is looked up by a file name derived from inputs.now, so a test that wants one must
 * write it to dayFile() before building the report. Tests that need other facts change their own
 * inputs or a copy.
 */
#include "quillo/diagnostics/DiagnosticsReport.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quillo/bridge/InstalledMemory.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/core/LogRotationPlanner.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::diagnostics;

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The text git-lfs leaves in place of a large file that has not been fetched. Its size line speaks
// of the absent content, so the report must print kPointer.size(), the length of this text on
// disk.
const std::string kPointer = "version https://git-lfs.github.com/spec/v1\n"
                             "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
                             "size 1288490188\n";

// Takes local calendar fields because the report prints local time: 9:05:03 on 10 May 2026 has to
// come out as 20260510-090503 in whatever time zone the test runs.
async::WallTime localMoment(int y, int mo, int d, int h, int mi, int s)
{
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s));
    return async::WallTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

// The assertion returns from this helper alone, so a calling test goes on after a failed write,
// though it is marked as failed. Callers do not create parent folders first and rely on the write
// to do so.
void write(const std::filesystem::path &path, const std::string &text)
{
    ASSERT_TRUE(files::writeFileAtomically(path, text));
}

// gtest builds a new instance for each test, so changes to inputs or the folder do not reach the
// next one.
class DiagnosticsReportTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    ReportInputs inputs;

    void SetUp() override
    {
        inputs.system.os = "Linux 6.1.0-test";
        inputs.system.arch = "x86_64";
        inputs.system.cpu = "Test CPU @ 3.00GHz";
        inputs.system.memoryBytes = 16 * kGiB;
        // The golden report shows where these positional values go: the one true flag is headless,
        // and the last number is maxWorkingSet.
        inputs.system.device = TensorDevice{"CPU tensor backend (Test CPU @ 3.00GHz)", false, false, true, 16 * kGiB};
        // The report is expected to drop the empty line in the middle and keep the indentation of
        // the lines around it.
        inputs.backendDiagnostics = "Tensor backend library diagnostics:\n  Executable: /opt/quillo/bin/quillo\n\n"
                                    "  Tensor backend: CPU (no GPU shader library needed)";
        inputs.modelsRoot = temp / "models";
        inputs.logFolder = temp / "Logs";
        inputs.now = localMoment(2026, 5, 10, 9, 5, 3);

        // The golden test reaches this folder by the name Turbo, other tests by the folder name
        // itself. vocab.json and merges.txt are not written, so the report has to list them as
        // missing.
        const auto model = inputs.modelsRoot / "qwen3-asr-0.6b-4bit";
        write(model / "config.json", "{\"model_type\": \"qwen3\"}\n");
        write(model / "model.safetensors", kPointer);
        // Big enough to be real data even though it reads like a pointer.
        write(model / "tokenizer.json", kPointer + std::string(6000 - kPointer.size(), ' '));
    }

    // Reads inputs.now and inputs.logFolder at the time of the call, so a test that changes either
    // must do so before it writes the log.
    std::filesystem::path dayFile() const
    {
        return inputs.logFolder / core::LogRotationPlanner::logFileName(inputs.now);
    }
};

} // namespace

// Pins the whole report byte for byte, so a change in wording, order or spacing fails here. The
// absent build prints as (unknown), and the 6000-byte tokenizer.json as 5.9 KB, since 6000 / 1024
// is about 5.86.
TEST_F(DiagnosticsReportTest, GoldenReportForAFakeModelFolder)
{
    inputs.app = AppIdentity{"org.quillo.Quillo", "0.3.0", std::nullopt, "/opt/quillo/bin/quillo"};
    // Given with MLX_THREADS first, but the report must list the variables by name, METAL_DEVICE
    // before MLX_THREADS.
    inputs.environment = {{"MLX_THREADS", "4"}, {"METAL_DEVICE", "cpu"}};
    // The blank line between the entries must not reach the tail, which also ends without a line
    // break.
    write(dayFile(), "[09:00:00.000] first\n\n[09:00:01.000] second\n");

    // The home path in the error stays whole here: the report keeps the raw message, whereas
    // sanitizeForDisplay would cut the path out.
    const std::string expected = "Quillo Diagnostics (warmup failure)\n"
                                 "timestamp: 20260510-090503\n"
                                 "\n"
                                 "== App ==\n"
                                 "app id: org.quillo.Quillo\n"
                                 "version: 0.3.0 (unknown)\n"
                                 "executable: /opt/quillo/bin/quillo\n"
                                 "\n"
                                 "== Error ==\n"
                                 "Model load failed: header too large at /home/ana/models/x\n"
                                 "\n"
                                 "== System ==\n"
                                 "os: Linux 6.1.0-test\n"
                                 "arch: x86_64\n"
                                 "cpu: Test CPU @ 3.00GHz\n"
                                 "memory: 16 GB\n"
                                 "\n"
                                 "== MLX Compatibility ==\n"
                                 "status: compatible\n"
                                 "compatible: true\n"
                                 "\n"
                                 "== CPU Tensor Backend ==\n"
                                 "device: CPU tensor backend (Test CPU @ 3.00GHz)\n"
                                 "lowPower: false\n"
                                 "removable: false\n"
                                 "headless: true\n"
                                 "maxWorkingSet: 16 GB\n"
                                 "\n"
                                 "== Tensor Backend Library ==\n"
                                 "Tensor backend library diagnostics:\n"
                                 "  Executable: /opt/quillo/bin/quillo\n"
                                 "  Tensor backend: CPU (no GPU shader library needed)\n"
                                 "\n"
                                 "== Model ==\n"
                                 "model: Turbo\n"
                                 "model dir: " +
                                 (inputs.modelsRoot / "qwen3-asr-0.6b-4bit").string() +
                                 "\n"
                                 "missing files: vocab.json, merges.txt\n"
                                 "file: config.json (24 bytes)\n"
                                 "file: model.safetensors (" +
                                 std::to_string(kPointer.size()) +
                                 " bytes) [git-lfs pointer]\n"
                                 "file: tokenizer.json (5.9 KB)\n"
                                 "file: vocab.json (missing)\n"
                                 "file: merges.txt (missing)\n"
                                 "\n"
                                 "== Environment (MLX_, METAL_) ==\n"
                                 "METAL_DEVICE=cpu\n"
                                 "MLX_THREADS=4\n"
                                 "\n"
                                 "== Quillo Log Tail ==\n"
                                 "[09:00:00.000] first\n"
                                 "[09:00:01.000] second";
    EXPECT_EQ(DiagnosticsReport::buildReportText("Model load failed: header too large at /home/ana/models/x", "Turbo",
                                                 inputs),
              expected);
}

TEST_F(DiagnosticsReportTest, WithoutAppIdentityOrLogTheOptionalPartsFallBack)
{
    const std::string text = DiagnosticsReport::buildReportText("boom", "qwen3-asr-0.6b-4bit", inputs);
    // The error heading must follow the timestamp directly, which shows that the App section is
    // left out whole and leaves no empty heading or extra blank line.
    EXPECT_NE(text.find("timestamp: 20260510-090503\n\n== Error ==\nboom\n"), std::string::npos);
    EXPECT_EQ(text.find("== App =="), std::string::npos);
    EXPECT_NE(text.find("== Environment (MLX_, METAL_) ==\n(none)\n"), std::string::npos);
    // No log was written for the day, so the tail says (missing), and nothing may follow it.
    EXPECT_TRUE(text.ends_with("== Quillo Log Tail ==\n(missing)"));
}

TEST_F(DiagnosticsReportTest, CompatibilitySectionFollowsBackendAndMemory)
{
    struct Case {
        bool device;
        std::uint64_t memory;
        std::string section;
    };
    // The limit is compared in bytes, not in the rounded figure shown: 8 GiB passes, while one
    // byte less is refused although its message still says 8 GB. Without a device the status is
    // no_metal even with ample memory, and the device section shrinks to (none).
    const Case cases[] = {
        {true, 8 * kGiB, "== MLX Compatibility ==\nstatus: compatible\ncompatible: true\n\n"},
        {true, 8 * kGiB - 1,
         "== MLX Compatibility ==\nstatus: insufficient_memory\ncompatible: false\n"
         "message: Requires at least 8 GB RAM (current: 8 GB).\n\n"},
        {false, 16 * kGiB,
         "== MLX Compatibility ==\nstatus: no_metal\ncompatible: false\n"
         "message: The CPU tensor backend (OpenBLAS) is not available on this machine.\n\n"
         "== CPU Tensor Backend ==\ndevice: (none)\n\n"},
    };
    for (const auto &c : cases) {
        // A copy, so that resetting the device in one case does not carry over to the next.
        auto facts = inputs;
        facts.system.memoryBytes = c.memory;
        if (!c.device)
            facts.system.device.reset();
        const auto text = DiagnosticsReport::buildReportText("e", "m", facts);
        EXPECT_NE(text.find(c.section), std::string::npos) << text;
        const auto snapshot = DiagnosticsReport::systemSnapshot(facts.system);
        // The snapshot must reach the same verdict as the report text, from the same facts.
        EXPECT_EQ(snapshot.at("mlx_compatible"), c.device && c.memory >= 8 * kGiB ? "true" : "false");
        EXPECT_EQ(snapshot.at("memory_bytes"), std::to_string(c.memory));
        EXPECT_EQ(snapshot.at("metal_device"), c.device ? facts.system.device->name : "none");
        EXPECT_EQ(snapshot.count("rosetta"), 0u);
    }
}

TEST_F(DiagnosticsReportTest, LogTailKeepsTheLast200NonEmptyLines)
{
    std::string log;
    for (int i = 1; i <= 500; ++i)
        log += "line " + std::to_string(i) + (i % 50 == 0 ? "\n\n" : "\n");
    write(dayFile(), log);
    const auto text = DiagnosticsReport::buildReportText("e", "m", inputs);
    // 22 is the length of the heading with its line break, so tail starts at the first log line.
    const auto tail = text.substr(text.find("== Quillo Log Tail ==\n") + 22);
    EXPECT_TRUE(tail.starts_with("line 301\nline 302\n"));
    EXPECT_TRUE(tail.ends_with("line 499\nline 500"));
    // 200 lines joined by line breaks have 199 of them, with none at the end.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 199);
}

TEST_F(DiagnosticsReportTest, ReportFileIsPrivateAndNamedByTime)
{
    const auto path = DiagnosticsReport::writeWarmupFailureReport("boom", "turbo", inputs);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, inputs.logFolder / "diagnostics-20260510-090503.txt");
    // The word struct is needed because stat also names the function called below.
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    // The mask removes the file type bits from st_mode, leaving the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // inputs.now is fixed, so building the text a second time gives the same timestamp and the two
    // can be compared whole.
    EXPECT_EQ(*files::readFile(*path), DiagnosticsReport::buildReportText("boom", "turbo", inputs));

    // A log folder that cannot be made yields no report.
    write(temp / "blocker", "x");
    // blocker is a regular file, so no folder can be created beneath it, whatever rights the test
    // runs with.
    inputs.logFolder = temp / "blocker" / "Logs";
    EXPECT_FALSE(DiagnosticsReport::writeWarmupFailureReport("boom", "turbo", inputs));
}

TEST(DisplaySanitizer, Table)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // The first row loses both leading "failed" prefixes, then the home path together with the
    // "at" before it. A path ends at a comma, so ", retrying" survives. /root counts as a home
    // folder only as a whole component, which is why /rootfs/a stays. A repeated message collapses
    // to one, and a blank one becomes a general sentence.
    const Case cases[] = {
        {"Warmup failed: model load failed: file not found at /Users/x/models/a", "file not found"},
        {"Warmup failed: file not found at /home/ana/.local/share/quillo/models/a", "file not found"},
        {"cannot read /home/ana/models/a, retrying", "cannot read , retrying"},
        {"cannot read /root/models/a", "cannot read"},
        {"kept /rootfs/a", "kept /rootfs/a"},
        {"failed to load metallib: library not found",
         "The CPU tensor backend (OpenBLAS) could not be found. Try reinstalling Quillo."},
        {"library not found library not found library not found", "library not found"},
        {"   ", "An unexpected error occurred. Please retry."},
        {"MLX error: weights truncated", "weights truncated"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DiagnosticsReport::sanitizeForDisplay(c.input), c.expected) << c.input;
}

// Reads the machine the test runs on, so it checks mostly that values are present. A missing key
// makes at() throw, which fails the test too.
TEST(SystemSnapshot, ThisMachineReportsTheCpuBackend)
{
    const auto snapshot = DiagnosticsReport::systemSnapshot();
    EXPECT_TRUE(snapshot.at("os").starts_with("Linux"));
    EXPECT_NE(snapshot.at("arch"), "");
    EXPECT_NE(snapshot.at("memory_bytes"), "0");
    EXPECT_NE(snapshot.at("metal_device"), "none");
    // The installed memory, as every memory rule of the application reads it,
    // not the kernel's usable total.
    EXPECT_EQ(snapshot.at("memory_bytes"), std::to_string(machine::installedMemoryBytes()));
}

TEST_F(DiagnosticsReportTest, TheIdentityComesFromTheInformationFile)
{
    struct Case {
        const char *name;
        const char *content; // nullptr: no file
        std::optional<std::string> bundle, version, build;
    };
    // A field of the wrong type is dropped alone: the numeric version is absent while build "7" is
    // kept. Unreadable JSON and a missing file both give an identity without these three fields.
    const Case cases[] = {
        {"all_three", R"({"CFBundleIdentifier": "ai.tessarin.quillo", "CFBundleShortVersionString": "0.1.0",
                          "CFBundleVersion": "3fd243c11ac5"})",
         "ai.tessarin.quillo", "0.1.0", "3fd243c11ac5"},
        {"a_number_is_not_a_version", R"({"CFBundleShortVersionString": 1, "CFBundleVersion": "7"})", std::nullopt,
         std::nullopt, "7"},
        {"not_json", "version=1", std::nullopt, std::nullopt, std::nullopt},
        {"no_file", nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // Each case has its own folder, so the no_file case cannot find what an earlier case
        // wrote.
        const auto file = temp / c.name / "info.json";
        if (c.content)
            write(file, c.content);
        const auto identity = DiagnosticsReport::appIdentityFromInfoFile(file, "/opt/quillo/bin/quillo");
        EXPECT_EQ(identity.bundle, c.bundle) << c.name;
        EXPECT_EQ(identity.version, c.version) << c.name;
        EXPECT_EQ(identity.build, c.build) << c.name;
        // The executable comes from the argument, so it must be there even when the file gave
        // nothing.
        EXPECT_EQ(identity.executable, std::optional<std::string>("/opt/quillo/bin/quillo")) << c.name;
    }
}

TEST_F(DiagnosticsReportTest, TheBuildTreeCarriesTheProjectVersion)
{
    // The file the configure step wrote beside build/bin/quillo.
    const auto identity = DiagnosticsReport::appIdentityFromInfoFile(QUILLO_TEST_APPLICATION_INFO, std::nullopt);
    EXPECT_EQ(identity.version, std::optional<std::string>(QUILLO_TEST_PROJECT_VERSION));
    // Fatal, because the lines below dereference the build.
    ASSERT_TRUE(identity.build.has_value());
    EXPECT_FALSE(identity.build->empty());
    EXPECT_EQ(identity.bundle, std::optional<std::string>("ai.tessarin.quillo"));

    inputs.app = identity;
    const std::string text = DiagnosticsReport::buildReportText("failure", "qwen3-asr-0.6b-4bit", inputs);
    // The macro is joined to its neighbours as adjacent literals, so it must expand to a string
    // literal. This follows the version and build from the generated file into the report text.
    EXPECT_NE(text.find("version: " QUILLO_TEST_PROJECT_VERSION " (" + *identity.build + ")\n"), std::string::npos)
        << text;
}
