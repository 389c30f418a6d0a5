/*
 * Runs the model installer end to end: a loopback server hands out small tar.gz packages, the
 * installer downloads, unpacks and moves them below a temporary models root, and the tests inspect
 * the folders, the error and the recorded progress. The fixture owns the server, the folders, a
 * clock that stands still and the list of progress reports; its install() helper blocks until the
 * coroutine has finished. A test registers a route before it installs from it, and clears the
 * reports or the models root when a loop must not see what the previous pass left. Further tests,
 * most of them without the fixture, cover the default download folder, the error texts and a move
 * between two file systems.
 */
#include "quillo/models/BuiltinModelInstaller.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "ModelPackageFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::models;
using quillo::testing::HttpResponse;
using quillo::testing::TarEntry;
namespace fs = std::filesystem;

namespace {

// One call of the progress callback, stored in the order of arrival so that tests can index the
// milestones.
struct Report {
    double fraction;
    std::string text;
    bool indeterminate;
};

std::string readText(const fs::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error_code overload turns a folder that does not exist into an empty listing instead of an
// exception. An empty result therefore means "absent or empty", which lets tests ask about folders
// the installer may never have created.
std::set<std::string> namesIn(const fs::path &folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Leaves the length, chunk and stall settings at their defaults; a test changes them on the
// returned value before it registers the route.
HttpResponse archiveResponse(std::string archive)
{
    HttpResponse response;
    response.headers = {{"Content-Type", "application/gzip"}};
    response.body = QByteArray::fromStdString(archive);
    return response;
}

// A clock that moves one second forward each time it is read, so that every
// arrival of body data is due for a progress report.
class SteppingClock final : public async::Clock {
public:
    // The member is mutable because the interface makes this method const, yet each read has to
    // change the time. The first read gives 1 s, the second 2 s.
    async::MonotonicTime now() const override { return m_now += std::chrono::seconds(1); }
    async::Duration bootNow() const override { return m_now.time_since_epoch(); }
    async::WallTime wallNow() const override { return {}; }
    // The callback is dropped and no timer exists, so nothing that waits for a timeout can fire
    // under this clock. Tests that use it must end through data or cancellation.
    async::TimerId schedule(async::Duration, std::function<void()>) override { return async::kNoTimer; }
    bool cancel(async::TimerId) override { return false; }

private:
    mutable async::MonotonicTime m_now{};
};

// Models and downloads are siblings below one temporary folder, so "../x" from the models root
// still lands inside the temporary folder, where a test can look for it. Reports pile up over all
// installs of a test.
class InstallerTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    quillo::testing::LoopbackHttpServer server;
    async::ManualClock manualClock;
    std::vector<Report> reports;

    fs::path root() const { return temp / "models"; }
    fs::path downloads() const { return temp / "downloads"; }

    // Without an argument the installer gets the manual clock, which no test here advances, so no
    // time passes during a download. The options hold a plain pointer: a clock passed in must be
    // declared before the installer and outlive it.
    BuiltinModelInstaller::Options options(async::Clock *clock = nullptr)
    {
        BuiltinModelInstaller::Options o;
        o.modelsRoot = root();
        o.downloadFolder = downloads();
        o.clock = clock ? clock : &manualClock;
        return o;
    }

    // The model identifier becomes the name of the installed folder below the models root; the
    // other texts play no part in the checks.
    ModelPreset preset(const std::string &path, const std::string &modelId = "qwen3-asr-0.6b-4bit")
    {
        return ModelPreset{"turbo", "Turbo", "Fastest", "", modelId, QUrl(server.url(path))};
    }

    // The callback holds the fixture's address and appends to its list, so it must not be called
    // after the test has ended.
    InstallProgress recorder()
    {
        return [this](double f, const std::string &text, bool indeterminate) {
            reports.push_back({f, text, indeterminate});
        };
    }

    // Turns the coroutine into a blocking call, so the result and the files on disk can be checked
    // on the next line. Tests that need their own callback, or two installs at once, call the
    // installer directly.
    Result<void, BuiltinModelInstallerError> install(BuiltinModelInstaller &installer, const ModelPreset &p,
                                                     async::CancellationToken cancel = {})
    {
        return async::runToCompletion(installer.install(p, recorder(), cancel));
    }

    // The space after the ellipsis matters: it picks the reports that carry a transfer rate and
    // leaves out the opening milestone "Downloading…", which ends at the ellipsis.
    std::vector<Report> downloadReports() const
    {
        std::vector<Report> out;
        for (const auto &r : reports)
            if (r.text.starts_with("Downloading… "))
                out.push_back(r);
        return out;
    }

    // Nothing of the attempt is left in the download folder.
    void expectNoLeftovers() { EXPECT_TRUE(namesIn(downloads()).empty()) << *namesIn(downloads()).begin(); }
};

} // namespace

TEST_F(InstallerTest, PackageAtAnyDepthUpToTwoLevelsIsInstalled)
{
    struct Case {
        const char *name;
        std::string prefix;
    };
    // The prefixes place the five files zero, one and two folders deep. "./pkg/" checks that a
    // leading dot component in the entry names does not get in the way.
    for (const Case &c : {Case{"top_level", ""}, Case{"one_folder", "pkg/"}, Case{"two_levels", "a/pkg/"},
                          Case{"dot_slash_names", "./pkg/"}}) {
        SCOPED_TRACE(c.name);
        // Without this, the folder installed by the previous case would satisfy the checks below
        // even if the current case had installed nothing.
        fs::remove_all(root());
        server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries(c.prefix))));
        BuiltinModelInstaller installer(options());
        const auto result = install(installer, preset("/m.tar.gz"));
        ASSERT_TRUE(result) << result.error().message();
        const auto installed = root() / "qwen3-asr-0.6b-4bit";
        // The fixture package writes a marker, a colon and the file name into each file. "new" is
        // the marker when a test gives none, so this text proves that the file came from the
        // archive.
        EXPECT_EQ(readText(installed / "merges.txt"), "new:merges.txt");
        EXPECT_TRUE(MLXModelDirectoryResolver::missingModelFiles(installed).empty());
        EXPECT_EQ(namesIn(installed).size(), 5u); // the package folder itself, not a parent of it
        expectNoLeftovers();
    }
}

TEST_F(InstallerTest, PackageThreeLevelsDownOrIncompleteIsRefused)
{
    // One level deeper than the deepest accepted layout. The package itself is complete, so its
    // depth is the sole reason for the refusal.
    server.route("/deep.tar.gz",
                 archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries("a/b/pkg/"))));
    auto partialPackage = quillo::testing::packageEntries("pkg/");
    // Depends on the order of the entries: the folder first, then the files in the order in which
    // the error message lists them. Keeping four entries drops vocab.json and merges.txt.
    partialPackage.resize(4); // folder, config.json, model.safetensors, tokenizer.json
    server.route("/partial.tar.gz", archiveResponse(quillo::testing::writeTarGz(partialPackage)));

    BuiltinModelInstaller installer(options());
    // No folder within reach counts as a candidate, so the message names all five files, although
    // the archive does contain them further down.
    auto result = install(installer, preset("/deep.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Model package is missing files: config.json, model.safetensors, tokenizer.json, vocab.json, merges.txt.");
    // Here a candidate is found but incomplete, and the message lists just the two files it lacks.
    // The same installer is used again, so a failed attempt must not block the next one.
    result = install(installer, preset("/partial.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Model package is missing files: vocab.json, merges.txt.");
    EXPECT_FALSE(fs::exists(root() / "qwen3-asr-0.6b-4bit"));
    expectNoLeftovers();
}

TEST_F(InstallerTest, FirstCandidateFolderInListingOrderWins)
{
    // Both folders hold a complete package and differ only in their marker, so the installed
    // config.json tells which of them was chosen.
    auto entries = quillo::testing::packageEntries("one/", "one");
    for (auto &entry : quillo::testing::packageEntries("two/", "two"))
        entries.push_back(entry);
    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(entries)));
    // Unpack the same way to learn which folder the listing yields first.
    BuiltinModelInstaller installer(options());
    ASSERT_TRUE(install(installer, preset("/m.tar.gz")));
    const std::string marker = readText(root() / "qwen3-asr-0.6b-4bit" / "config.json");
    // The order of a directory listing is unspecified, so the expected winner cannot be written
    // down as a constant. Two folders with the same names, created in the same order below the
    // same temporary folder, show which one this file system yields first.
    fs::create_directories(temp / "probe" / "one");
    fs::create_directories(temp / "probe" / "two");
    const std::string first = fs::directory_iterator(temp / "probe")->path().filename().string();
    EXPECT_EQ(marker, first + ":config.json");
}

TEST_F(InstallerTest, ProgressMilestonesWithAndWithoutContentLength)
{
    const std::string archive = quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/"));
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with length" : "without length");
        // The checks below use absolute indexes and a total of five, so reports from the first
        // pass must be gone.
        reports.clear();
        fs::remove_all(root());
        auto response = archiveResponse(archive);
        response.sendContentLength = withLength;
        response.chunkSize = 100; // many arrivals, but the clock stands still
        server.route("/m.tar.gz", response);
        BuiltinModelInstaller installer(options());
        ASSERT_TRUE(install(installer, preset("/m.tar.gz")));

        // The sequence is: opening milestone, one rate report, extracting, installing, installed.
        // A new milestone in the installer shifts the indexes below.
        ASSERT_EQ(reports.size(), 5u);
        EXPECT_EQ(reports[0].fraction, 0.0);
        EXPECT_EQ(reports[0].text, "Downloading…");
        EXPECT_TRUE(reports[0].indeterminate);
        // One download report only: less than half a second passed.
        EXPECT_EQ(downloadReports().size(), 1u);
        EXPECT_TRUE(reports[1].text.starts_with("Downloading… ")) << reports[1].text;
        EXPECT_TRUE(reports[1].text.ends_with(" MB/s"));
        // The download fills the range from 0 to 0.9. With a known length the single report
        // already stands at 0.9, so it was made once the whole body had arrived. Without a length
        // no share can be worked out, so the fraction stays at 0 and the report is marked
        // indeterminate.
        EXPECT_DOUBLE_EQ(reports[1].fraction, withLength ? 0.9 : 0.0);
        EXPECT_EQ(reports[1].indeterminate, !withLength);
        EXPECT_EQ(reports[2].fraction, 0.92);
        EXPECT_EQ(reports[2].text, "Extracting…");
        EXPECT_EQ(reports[3].fraction, 0.97);
        EXPECT_EQ(reports[3].text, "Installing…");
        EXPECT_EQ(reports[4].fraction, 1.0);
        EXPECT_EQ(reports[4].text, "Installed");
        EXPECT_FALSE(reports[4].indeterminate);
    }
}

TEST_F(InstallerTest, ProgressDuringTheBodyGrowsAndStaysBelowNinetyPercent)
{
    SteppingClock clock;
    // The weights are one repeated byte, which gzip can shrink a great deal. The 64-byte chunks
    // set below keep the body arriving in several pieces even so.
    auto response = archiveResponse(quillo::testing::writeTarGz(
        {quillo::testing::TarEntry::folder("pkg/"), TarEntry::file("pkg/config.json"),
         TarEntry::file("pkg/model.safetensors", std::string(300000, 'w')), TarEntry::file("pkg/tokenizer.json"),
         TarEntry::file("pkg/vocab.json"), TarEntry::file("pkg/merges.txt")}));
    response.chunkSize = 64;
    server.route("/m.tar.gz", response);
    BuiltinModelInstaller installer(options(&clock));
    ASSERT_TRUE(install(installer, preset("/m.tar.gz")));
    const auto during = downloadReports();
    ASSERT_GE(during.size(), 2u);
    // Starts at 1 because each report is compared with the one before it. Equal neighbours are
    // allowed; a step backwards is not.
    for (std::size_t i = 1; i < during.size(); ++i)
        EXPECT_GE(during[i].fraction, during[i - 1].fraction);
    // The first report must come before the body is complete, and the last must reach 0.9 exactly.
    // The remaining tenth belongs to extracting and installing.
    EXPECT_LT(during.front().fraction, 0.9);
    EXPECT_DOUBLE_EQ(during.back().fraction, 0.9);
}

TEST_F(InstallerTest, HttpErrorWritesNothing)
{
    server.route("/missing.tar.gz", HttpResponse::text(404, "no such package"));
    BuiltinModelInstaller installer(options());
    const auto result = install(installer, preset("/missing.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::httpStatus);
    EXPECT_EQ(result.error().message(), "Download failed (HTTP 404).");
    // Holds both when the download folder was never created and when it was created and cleaned
    // up, because the listing treats the two alike.
    expectNoLeftovers();
    EXPECT_TRUE(namesIn(root()).empty());
    // Only the "Downloading…" milestone was reported.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(InstallerTest, DownloadPastTheSizeCapIsStopped)
{
    // 64 * 1024 is 65536 bytes, which the error message prints as "64 KiB".
    constexpr std::uint64_t kSmallCap = 64 * 1024;
    // Read from default options instead of being repeated as a number. The message expected for
    // this cap, "16 GiB", still has to change together with the default.
    const std::uint64_t kDefaultCap = BuiltinModelInstaller::Options{}.maxDownloadBytes;
    // Builds a body whose real size and announced size are independent. With no announced length
    // the installer can judge by the received bytes alone.
    const auto response = [](qsizetype bodyBytes, std::optional<std::string> contentLength) {
        HttpResponse r;
        r.headers = {{"Content-Type", "application/gzip"}};
        if (contentLength)
            r.headers.emplace_back("Content-Length", *contentLength);
        r.sendContentLength = false; // the header above, or none: the body ends when the connection closes
        r.body = QByteArray(bodyBytes, 'x');
        r.chunkSize = 8192;
        return r;
    };
    struct Case {
        const char *name;
        std::uint64_t cap;
        HttpResponse response;
        std::string message;
    };
    // With the small cap, 3 * 65536 = 196608 bytes overrun it by far, while 65537 bytes overrun it
    // by one. The two cases with a Content-Length announce one byte more than their cap, but only
    // the last one really sends that many.
    const std::vector<Case> cases{
        // Only the bytes that arrive can tell: the body runs on past the cap.
        {"no_length_body_runs_past_the_cap", kSmallCap, response(3 * kSmallCap, std::nullopt),
         "Model download is larger than 64 KiB."},
        {"no_length_one_byte_past_the_cap", kSmallCap, response(kSmallCap + 1, std::nullopt),
         "Model download is larger than 64 KiB."},
        // The server announces more than the cap and sends far less: refused at
        // the announcement, before the body is waited for.
        {"lying_length_above_the_default_cap", kDefaultCap, response(1024, std::to_string(kDefaultCap + 1)),
         "Model download is larger than 16 GiB."},
        {"honest_length_above_the_cap", kSmallCap, response(kSmallCap + 1, std::to_string(kSmallCap + 1)),
         "Model download is larger than 64 KiB."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The loop at the end of each case searches all reports for "Extracting…", so they must
        // belong to this case alone.
        reports.clear();
        server.route("/big.tar.gz", c.response);
        auto o = options();
        o.maxDownloadBytes = c.cap;
        BuiltinModelInstaller installer(o);
        const auto result = install(installer, preset("/big.tar.gz"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::downloadTooLarge);
        EXPECT_EQ(result.error().message(), c.message);
        for (const auto &r : reports)
            EXPECT_NE(r.text, "Extracting…") << "the download never completed";
        // Even when more bytes arrive than expected, the fraction must not run into the range kept
        // for the later phases.
        for (const auto &r : downloadReports())
            EXPECT_LE(r.fraction, 0.9);
        expectNoLeftovers();
        EXPECT_TRUE(namesIn(root()).empty());
    }
}

// The limit is inclusive: a body of exactly archive.size() bytes passes, whether the size is
// announced or only counted. Together with the cases of one byte too many, this pins the boundary
// from both sides.
TEST_F(InstallerTest, DownloadOfExactlyTheCapInstalls)
{
    const std::string archive = quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/"));
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with length" : "without length");
        auto response = archiveResponse(archive);
        response.sendContentLength = withLength;
        server.route("/m.tar.gz", response);
        auto o = options();
        o.maxDownloadBytes = archive.size();
        BuiltinModelInstaller installer(o);
        const auto result = install(installer, preset("/m.tar.gz"));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_TRUE(MLXModelDirectoryResolver::missingModelFiles(root() / "qwen3-asr-0.6b-4bit").empty());
    }
}

TEST_F(InstallerTest, HostileArchivesWriteNothingOutsideThePartialFolder)
{
    using Kind = TarEntry::Kind;
    struct Case {
        const char *name;
        TarEntry entry;
    };
    // Each entry gives a path, a kind, the file content and a link target. The first three try to
    // leave the folder by name, the two links point outside it, and the last two are kinds that a
    // model package has no use for.
    const std::vector<Case> cases{
        {"dot_dot", {"../escaped", Kind::file, "evil", {}, {}}},
        {"dot_dot_inside", {"pkg/../../escaped", Kind::file, "evil", {}, {}}},
        {"absolute", {(temp / "escaped").string(), Kind::file, "evil", {}, {}}},
        {"symlink", {"pkg/tokenizer.json", Kind::symlink, {}, (temp / "escaped").string(), {}}},
        {"hardlink", {"pkg/vocab.json", Kind::hardlink, {}, "/etc/passwd", {}}},
        {"device", {"pkg/dev", Kind::device, {}, {}, {}}},
        {"fifo", {"pkg/pipe", Kind::fifo, {}, {}, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A complete package precedes the hostile entry, so only the refusal stops it.
        auto entries = quillo::testing::packageEntries("pkg/");
        entries.push_back(c.entry);
        server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(entries)));
        BuiltinModelInstaller installer(options());
        const auto result = install(installer, preset("/m.tar.gz"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::tarFailed);
        // The text after "Refused" differs from case to case, so only the common beginning is
        // compared.
        EXPECT_TRUE(result.error().message().starts_with("Failed to extract model (tar exit -25): Refused"))
            << result.error().message();
        // symlink_status looks at the entry itself. A plain exists() would follow a link with a
        // missing target and report that nothing is there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "escaped")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(downloads().parent_path() / "escaped")));
        EXPECT_FALSE(fs::exists(root() / "qwen3-asr-0.6b-4bit"));
        // Also catches an entry that climbed just one level and landed in the download folder
        // itself.
        expectNoLeftovers();
    }
}

TEST_F(InstallerTest, UnpackedSizeIsCappedAndBrokenArchivesFail)
{
    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(
                                  {TarEntry::file("config.json", std::string(4000, 'c'))})));
    server.route("/junk.tar.gz", archiveResponse("this is not a gzip file at all"));
    auto o = options();
    // The single file unpacks to 4000 bytes, one more than allowed. The limit concerns the
    // unpacked data; the size of the compressed download has its own cap.
    o.maxExtractedBytes = 3999;
    BuiltinModelInstaller installer(o);
    auto result = install(installer, preset("/m.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Failed to extract model (tar exit -25): The package unpacks to more data than a model may have.");
    result = install(installer, preset("/junk.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::tarFailed);
    // A body that is not gzip fails with another code than a refused entry, -30 instead of -25.
    // The reason that follows is left open, but the next check requires that some error text was
    // kept.
    EXPECT_TRUE(result.error().message().starts_with("Failed to extract model (tar exit -30): "))
        << result.error().message();
    EXPECT_GT(result.error().stderrText.size(), 0u);
    expectNoLeftovers();
}

TEST_F(InstallerTest, CancellationMidBody)
{
    // The stepping clock is essential. With a clock that stands still, the rate report comes when
    // the body is complete, which never happens here, so the callback would never cancel and the
    // test would hang.
    SteppingClock clock;
    auto response = archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/")));
    // The server sends 200 bytes and then goes silent with the connection open. The archive has to
    // be longer than that for the stall to take effect.
    response.stallAfterBytes = 200;
    server.route("/m.tar.gz", response);
    BuiltinModelInstaller installer(options(&clock));
    async::CancellationSource source;
    // Calls the installer directly because the callback has to cancel from inside a progress
    // report. It captures the source by reference, which holds because this call does not return
    // before the install has ended.
    const auto result = async::runToCompletion(installer.install(
        preset("/m.tar.gz"),
        [&](double, const std::string &text, bool) {
            if (text.starts_with("Downloading… "))
                source.cancel(); // the first bytes arrived; the rest never come
        },
        source.token()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::cancelled);
    EXPECT_EQ(result.error().message(), "Download cancelled.");
    expectNoLeftovers();
    EXPECT_FALSE(fs::exists(root() / "qwen3-asr-0.6b-4bit"));
}

TEST_F(InstallerTest, NewInstallationCancelsTheRunningOne)
{
    auto stalled = archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/", "first")));
    stalled.stallAfterBytes = 100;
    server.route("/first.tar.gz", stalled);
    server.route("/second.tar.gz",
                 archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/", "second"))));
    BuiltinModelInstaller installer(options());
    // Stays empty until the first install has returned, so has_value() below tells "ended" apart
    // from "still waiting".
    std::optional<Result<void, BuiltinModelInstallerError>> first;
    // The captures live in the lambda object and not in the coroutine frame, so the lambda needs a
    // name and must outlive the task. A temporary lambda called in place would leave the coroutine
    // with dangling references.
    auto runFirst = [&]() -> QCoro::Task<> { first = co_await installer.install(preset("/first.tar.gz"), {}, {}); };
    auto running = runFirst();
    // Makes sure that the first download has reached the server. Otherwise the second install
    // could start before there is a running one to cancel.
    ASSERT_TRUE(server.waitForRequests(1));
    const auto second = install(installer, preset("/second.tar.gz"));
    // Gives the cancelled first coroutine the chance to resume and store its result before it is
    // checked.
    async::drainEvents();
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().message(), "Download cancelled.");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(readText(root() / "qwen3-asr-0.6b-4bit" / "config.json"), "second:config.json");
}

TEST_F(InstallerTest, PreviousInstallationIsReplaced)
{
    fs::create_directories(root() / "qwen3-asr-0.6b-4bit");
    std::ofstream(root() / "qwen3-asr-0.6b-4bit" / "config.json") << "old";
    // The new package has no file of this name. It would survive if the installer copied into the
    // old folder instead of replacing the folder as a whole.
    std::ofstream(root() / "qwen3-asr-0.6b-4bit" / "stale.bin") << "old";
    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/"))));
    BuiltinModelInstaller installer(options());
    ASSERT_TRUE(install(installer, preset("/m.tar.gz")));
    EXPECT_EQ(readText(root() / "qwen3-asr-0.6b-4bit" / "config.json"), "new:config.json");
    EXPECT_FALSE(fs::exists(root() / "qwen3-asr-0.6b-4bit" / "stale.bin"));
    EXPECT_EQ(namesIn(root()), std::set<std::string>{"qwen3-asr-0.6b-4bit"}); // no backup left
}

TEST_F(InstallerTest, FailedFinalMoveKeepsTheOldModel)
{
    fs::create_directories(root() / "qwen3-asr-0.6b-4bit");
    for (const auto &name : quillo::testing::packageFileNames())
        std::ofstream(root() / "qwen3-asr-0.6b-4bit" / name) << "old";
    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries("pkg/"))));
    auto o = options();
    const fs::path downloadFolder = downloads();
    // Stands in for the real move and tells the steps apart by their source. A move out of the
    // download folder brings in the new package and fails; moves of the old model aside and back
    // start elsewhere and are carried out.
    o.moveItem = [downloadFolder](const fs::path &from, const fs::path &to) -> std::error_code {
        // The new package cannot be moved in; the backup moves work.
        if (from.string().starts_with(downloadFolder.string()))
            return std::make_error_code(std::errc::io_error);
        return BuiltinModelInstaller::moveFileSystemItem(from, to);
    };
    BuiltinModelInstaller installer(o);
    const auto result = install(installer, preset("/m.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::fileSystem);
    // The text after the colon is the system's own message for the error code, here in the wording
    // used on Linux.
    EXPECT_EQ(result.error().message(), "Could not install the model: Input/output error.");
    EXPECT_EQ(readText(root() / "qwen3-asr-0.6b-4bit" / "config.json"), "old");
    // The old model is back under its own name and no backup folder remains next to it.
    EXPECT_EQ(namesIn(root()), std::set<std::string>{"qwen3-asr-0.6b-4bit"});
    expectNoLeftovers();
}

TEST_F(InstallerTest, RedirectsAndAddressesMustStaySecure)
{
    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries(""))));
    HttpResponse toLoopback = HttpResponse::text(302, "");
    toLoopback.headers.emplace_back("Location", server.url("/m.tar.gz").toStdString());
    server.route("/moved", toLoopback);
    HttpResponse toPlainHttp = HttpResponse::text(302, "");
    // Names below .invalid never resolve. The message expected further down therefore comes from
    // the address check on the redirect target and not from a failed connection.
    toPlainHttp.headers.emplace_back("Location", "http://example.invalid/m.tar.gz");
    server.route("/downgraded", toPlainHttp);

    BuiltinModelInstaller installer(options());
    // A redirect over plain HTTP is followed here because its target is a loopback address.
    EXPECT_TRUE(install(installer, preset("/moved")));
    const auto downgraded = install(installer, preset("/downgraded"));
    ASSERT_FALSE(downgraded);
    EXPECT_EQ(downgraded.error().message(), "Model downloads need an HTTPS address.");

    // Plain HTTP to another host is refused, and a loopback host does not help a scheme other than
    // HTTP or HTTPS.
    for (const char *url : {"http://example.com/m.tar.gz", "ftp://127.0.0.1/m.tar.gz", "file:///tmp/m.tar.gz"}) {
        auto p = preset("/m.tar.gz");
        p.downloadURL = QUrl(url);
        const auto result = install(installer, p);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::insecureURL) << url;
    }
    EXPECT_TRUE(BuiltinModelInstaller::isAllowedDownloadURL(QUrl("https://huggingface.co/x")));
    EXPECT_TRUE(BuiltinModelInstaller::isAllowedDownloadURL(QUrl("http://[::1]:8080/x")));
    EXPECT_TRUE(BuiltinModelInstaller::isAllowedDownloadURL(QUrl("http://localhost/x")));
    // The host merely begins with the loopback address and is an ordinary domain name, so the host
    // must be compared as a whole and not by its beginning.
    EXPECT_FALSE(BuiltinModelInstaller::isAllowedDownloadURL(QUrl("http://127.0.0.1.example.com/x")));
}

TEST_F(InstallerTest, UnsafeModelIdentifierOrSharedDownloadFolderIsRefused)
{
    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries(""))));
    BuiltinModelInstaller installer(options());
    // Joined to the models root this identifier would name a sibling of it, which is the path
    // checked below.
    auto result = install(installer, preset("/m.tar.gz", "../outside"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::fileSystem);
    EXPECT_FALSE(fs::exists(temp / "outside"));

    fs::create_directories(downloads());
    fs::permissions(downloads(), fs::perms::all); // writable by anyone
    result = install(installer, preset("/m.tar.gz"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, BuiltinModelInstallerErrorCode::fileSystem);
    // Covers both attempts: the identifier and the folder permissions are checked before any
    // request is sent.
    EXPECT_TRUE(server.requests().empty());
}

// Sets an environment variable for the life of the value.
struct ScopedEnvironment {
    std::string name;
    // Empty when the variable was not set before. The destructor then removes it, since an empty
    // value is not the same as no variable.
    std::optional<std::string> saved;
    ScopedEnvironment(std::string variable, const std::string &value) : name(std::move(variable))
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards.
        if (const char *old = std::getenv(name.c_str()))
            saved = old;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (saved)
            ::setenv(name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST_F(InstallerTest, TheDefaultDownloadFolderIsPrivateAndASharedOneInTheWayChangesNothing)
{
    // What another account left in the shared temporary folder.
    ScopedEnvironment tmp("TMPDIR", (temp / "tmp").string());
    fs::create_directories(temp / "tmp" / "quillo-models");
    fs::permissions(temp / "tmp" / "quillo-models", fs::perms::all);
    // Both variables are changed before the installer is created, since its options must already
    // show the resolved folder right after construction.
    ScopedEnvironment cache("XDG_CACHE_HOME", (temp / "cache").string());

    server.route("/m.tar.gz", archiveResponse(quillo::testing::writeTarGz(quillo::testing::packageEntries(""))));
    auto o = options();
    // An empty path asks for the default folder; the fixture's own choice would otherwise win.
    o.downloadFolder.clear();
    BuiltinModelInstaller installer(o);
    const fs::path folder = temp / "cache" / "Quillo" / "ModelDownloads";
    EXPECT_EQ(installer.options().downloadFolder, folder);
    const auto result = install(installer, preset("/m.tar.gz"));
    ASSERT_TRUE(result) << result.error().message();
    // The mask drops special bits such as sticky before the comparison. What remains must be 0700:
    // full access for the owner and none for others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(InstallerDownloadFolder, FollowsTheCacheFolderRules)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> environment;
        fs::path folder;
    };
    // XDG_CACHE_HOME wins over HOME when it is an absolute path. The relative "c" is treated as if
    // it were not set, which leads to HOME with ".cache" appended.
    const Case cases[] = {
        {"cache_home_set", {{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/Quillo/ModelDownloads"},
        {"cache_home_unset", {{"HOME", "/h"}}, "/h/.cache/Quillo/ModelDownloads"},
        {"relative_cache_home_ignored", {{"XDG_CACHE_HOME", "c"}, {"HOME", "/h"}}, "/h/.cache/Quillo/ModelDownloads"},
    };
    for (const auto &c : cases) {
        // The lookup is passed in as a function, so the cases run on their own small maps and
        // leave the environment of the process alone.
        const auto env = [&](const std::string &name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(BuiltinModelInstaller::defaultDownloadFolder(env), c.folder) << c.name;
    }
}

TEST(InstallerErrorText, Table)
{
    using E = BuiltinModelInstallerError;
    // Blank tar output drops the colon as well, while other output is kept with its line break.
    // The path given to fileFailure does not appear in the text. Sizes use the largest unit that
    // divides them evenly: 1536 MiB would be 1.5 GiB and so stays in MiB, and 1000 is below one
    // KiB and stays in bytes.
    const std::vector<std::pair<E, std::string>> cases{
        {E::fromHttpStatus(503), "Download failed (HTTP 503)."},
        {E::missing({"config.json"}), "Model package is missing files: config.json."},
        {E::tarFailure(2, "tar: bad header\n"), "Failed to extract model (tar exit 2): tar: bad header\n"},
        {E::tarFailure(2, ""), "Failed to extract model (tar exit 2)."},
        {E::tarFailure(2, " \n\n"), "Failed to extract model (tar exit 2)."},
        {E::simple(BuiltinModelInstallerErrorCode::invalidResponse), "Invalid download response."},
        {E::cancelledError(), "Download cancelled."},
        {E::networkFailure("Connection refused"), "Download failed: Connection refused."},
        {E::fileFailure("/home/someone/x", std::make_error_code(std::errc::no_space_on_device)),
         "Could not install the model: No space left on device."},
        {E::tooLarge(BuiltinModelInstaller::Options{}.maxDownloadBytes), "Model download is larger than 16 GiB."},
        {E::tooLarge(1536ull * 1024 * 1024), "Model download is larger than 1536 MiB."},
        {E::tooLarge(1000), "Model download is larger than 1000 bytes."},
    };
    for (const auto &[error, text] : cases)
        EXPECT_EQ(error.message(), text);
}

TEST(MoveFileSystemItem, AcrossFileSystemsCopiesThenRenames)
{
    quillo::testing::TempFolder local;
    std::error_code error;
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    // Different device numbers mean different file systems, where a plain rename fails and the
    // copying path has to be taken. On a machine without such a pair the test would prove nothing,
    // so it is skipped.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(local.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // /dev/shm is shared by the whole machine; the process number keeps test runs going on at the
    // same time apart.
    const fs::path source = shm / ("quillo-move-" + std::to_string(::getpid()));
    fs::create_directories(source / "sub");
    std::ofstream(source / "sub" / "model.safetensors") << "weights";
    const fs::path target = local / "qwen3-asr-0.6b-4bit";
    // The call returns an error code, which converts to false when there was no error.
    EXPECT_FALSE(BuiltinModelInstaller::moveFileSystemItem(source, target));
    EXPECT_EQ(readText(target / "sub" / "model.safetensors"), "weights");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(namesIn(local.path()), std::set<std::string>{"qwen3-asr-0.6b-4bit"}); // no staging copy left
}
