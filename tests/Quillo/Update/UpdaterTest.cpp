// The updater against a loopback HTTP server: a feed and archives made and
// signed here, a temporary install folder (alone, or in a prefix shared with
// other programs), and a child process standing in for the running copy that
// the relaunch waits for; the install folder's manifest.
#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

#include "UpdateFixture.h"
#include "quillo/async/ManualClock.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/update/InstallManifest.h"
#include "quillo/update/Updater.h"

using namespace quillo;
using namespace quillo::testing;
using quillo::update::UpdateChoice;

namespace {

namespace fs = std::filesystem;

class UpdaterFlow : public ::testing::Test {
protected:
    UpdaterFlow()
    {
        install = root / "Quillo";
        fs::create_directories(install / "bin");
        fs::create_directories(install / "share" / "quillo");
        writeFile(install / "bin" / "quillo", "#!/bin/sh\necho old\n");
        fs::permissions(install / "bin" / "quillo", fs::perms(0755));
        writeFile(install / "share" / "quillo" / "old.txt", "old copy");
        // As the installation leaves it: the list of what the folder holds.
        EXPECT_TRUE(update::writeInstallManifest(install));
        marker = root / "relaunched";
    }

    static void writeFile(const fs::path &file, const std::string &text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }

    // The new copy: bin/quillo writes the marker with its own path when it runs.
    std::vector<ArchiveEntry> newCopy(const std::string &prefix = "") const
    {
        return {{prefix + "bin/", "", 0755, ArchiveEntry::Kind::folder, ""},
                {prefix + "bin/quillo", "#!/bin/sh\necho \"new $0\" > '" + marker.string() + "'\n", 0755,
                 ArchiveEntry::Kind::file, ""},
                {prefix + "share/quillo/new.txt", "new copy", 0644, ArchiveEntry::Kind::file, ""}};
    }

    // Serves `archive` at /quillo-2.0.0.tar.gz and a feed of one item for it.
    void publish(const QByteArray &archive, const std::string &signature, std::string version = "2.0.0",
                 std::optional<std::uint64_t> length = std::nullopt)
    {
        server.route("/quillo.tar.gz", HttpResponse{200, {{"Content-Type", "application/gzip"}}, archive, true, 4096, std::nullopt});
        server.route("/appcast.xml",
                     HttpResponse::text(200,
                                        feedOf({{version, "quillo.tar.gz",
                                                 length.value_or(static_cast<std::uint64_t>(archive.size())),
                                                 signature}}),
                                        "application/xml"));
    }

    update::UpdaterConfiguration configuration()
    {
        update::UpdaterConfiguration config;
        config.feedAddress = server.url("/appcast.xml").toStdString();
        config.publicKey = key.publicBase64();
        config.installFolder = install;
        config.runningVersion = "1.0.0";
        config.systemVersion = "12";
        config.clock = &clock;
        config.quit = [this] { ++quits; };
        config.relaunchAfterPid = 0; // set by tests that install
        return config;
    }

    std::unique_ptr<update::Updater> makeUpdater(update::UpdaterConfiguration config)
    {
        if (!config.relaunchAfterPid && running.state() == QProcess::NotRunning) {
            // Something that is running for sure: the relaunch waits for it.
            running.start("/bin/sh", {"-c", "read line"});
            EXPECT_TRUE(running.waitForStarted());
        }
        if (!config.relaunchAfterPid)
            config.relaunchAfterPid = running.processId();
        return std::make_unique<update::Updater>(driver, driver, std::move(config));
    }

    // A user check that is answered with install at both questions, until an
    // error or the install.
    void checkAndInstall(update::Updater &updater)
    {
        ASSERT_TRUE(updater.start());
        updater.checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return driver.updateReply || driver.error || driver.noUpdateMessage; }));
        if (!driver.updateReply)
            return;
        (*driver.updateReply)(UpdateChoice::install);
        ASSERT_TRUE(waitUntil([&] { return driver.installReply || driver.error; }));
        if (!driver.installReply)
            return;
        (*driver.installReply)(UpdateChoice::install);
    }

    ~UpdaterFlow() override
    {
        if (running.state() != QProcess::NotRunning) {
            running.kill();
            running.waitForFinished();
        }
    }

    TempFolder root;
    fs::path install;
    fs::path marker;
    SigningKey key;
    LoopbackHttpServer server;
    async::ManualClock clock;
    RecordingDriver driver;
    QProcess running;
    int quits = 0;
};

TEST_F(UpdaterFlow, GoodUpdateInstallsAndTheNewCopyRunsAfterTheOldOneEnded)
{
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto updater = makeUpdater(configuration());
    checkAndInstall(*updater);

    const std::vector<std::string> expected{"permissionRequested",
                                            "userCheckBegan",
                                            "validUpdateFound 2.0.0",
                                            "updateFound 2.0.0",
                                            "downloadBegan",
                                            "expectedContentLength",
                                            "dataReceived",
                                            "extractionBegan",
                                            "extractionProgress",
                                            "readyToInstallAndRelaunch",
                                            "installing"};
    EXPECT_EQ(driver.course(), expected);
    EXPECT_EQ(driver.found.contentLength, static_cast<std::uint64_t>(archive.size()));
    EXPECT_EQ(driver.expectedLength, static_cast<std::uint64_t>(archive.size()));
    EXPECT_EQ(driver.receivedBytes, static_cast<std::uint64_t>(archive.size()));
    EXPECT_EQ(quits, 1);

    // The install folder is the new copy, and nothing else is left beside it.
    EXPECT_TRUE(fs::exists(install / "share" / "quillo" / "new.txt"));
    EXPECT_FALSE(fs::exists(install / "share" / "quillo" / "old.txt"));
    EXPECT_EQ(fs::status(install / "bin" / "quillo").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    std::vector<std::string> beside;
    for (const auto &entry : fs::directory_iterator(root.path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Quillo"});

    // The old copy still runs, so the new one has not started.
    EXPECT_FALSE(fs::exists(marker));
    running.closeWriteChannel(); // "read line" ends
    ASSERT_TRUE(running.waitForFinished());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "new " + (install / "bin" / "quillo").string());
}

TEST_F(UpdaterFlow, AnArchiveWithOneTopFolderInstallsToo)
{
    const auto archive = writeArchive(newCopy("quillo-2.0.0/"));
    publish(archive, key.sign(archive));
    auto config = configuration();
    std::optional<update::LaunchCommand> launched;
    config.launch = [&](const update::LaunchCommand &command) {
        launched = command;
        return true;
    };
    config.relaunchAfterPid = 4242;
    auto updater = makeUpdater(config);
    checkAndInstall(*updater);
    ASSERT_FALSE(driver.error) << *driver.error;
    ASSERT_TRUE(launched);
    EXPECT_EQ(*launched, update::relaunchCommand(4242, install / "bin" / "quillo"));
    EXPECT_TRUE(fs::exists(install / "bin" / "quillo"));
    EXPECT_TRUE(fs::exists(install / "share" / "quillo" / "new.txt"));
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdaterFlow, RefusedUpdatesChangeNothingOnDisk)
{
    const auto good = writeArchive(newCopy());
    SigningKey otherKey;
    auto tampered = good;
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
    auto traversal = newCopy();
    traversal.push_back({"../escaped.txt", "out of the folder", 0644, ArchiveEntry::Kind::file, ""});
    const auto escaping = writeArchive(traversal);
    auto absolute = newCopy();
    absolute.push_back({(root.path() / "absolute.txt").string(), "absolute", 0644, ArchiveEntry::Kind::file, ""});
    const auto absoluteArchive = writeArchive(absolute);
    auto linked = newCopy();
    linked.push_back({"bin/link", "", 0777, ArchiveEntry::Kind::symlink, "/etc/passwd"});
    const auto linkArchive = writeArchive(linked);
    const auto noProgram = writeArchive({{"share/quillo/new.txt", "new", 0644, ArchiveEntry::Kind::file, ""}});

    const struct {
        const char *name;
        QByteArray served;
        std::string signature;
        std::optional<std::uint64_t> length;
        const char *message;
        bool unpacks; // whether extraction was reached
    } cases[] = {
        {"tampered archive", tampered, key.sign(good), std::nullopt, "signature is not valid", false},
        {"wrong key", good, otherKey.sign(good), std::nullopt, "signature is not valid", false},
        {"garbage signature", good, "bm90IGEgc2lnbmF0dXJl", std::nullopt, "signature is not valid", false},
        {"size mismatch", good, key.sign(good), static_cast<std::uint64_t>(good.size()) + 1, "but the feed announced",
         false},
        {"path traversal", escaping, key.sign(escaping), std::nullopt, "leads out of the package folder", true},
        {"absolute path", absoluteArchive, key.sign(absoluteArchive), std::nullopt, "absolute path", true},
        {"link", linkArchive, key.sign(linkArchive), std::nullopt, "is a link", true},
        {"no program", noProgram, key.sign(noProgram), std::nullopt, "does not hold bin/quillo", true},
    };
    const auto before = listing(root.path());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        driver = RecordingDriver();
        publish(c.served, c.signature, "2.0.0", c.length);
        auto updater = makeUpdater(configuration());
        checkAndInstall(*updater);
        ASSERT_TRUE(driver.error);
        EXPECT_NE(driver.error->find(c.message), std::string::npos) << *driver.error;
        EXPECT_EQ(driver.has("extractionBegan"), c.unpacks);
        EXPECT_FALSE(driver.has("readyToInstallAndRelaunch"));
        EXPECT_EQ(driver.course().back(), "updaterError");
        EXPECT_EQ(listing(root.path()), before);
        EXPECT_EQ(quits, 0);
    }
}

TEST_F(UpdaterFlow, HttpFailuresAreReportedAndChangeNothing)
{
    const auto before = listing(root.path());
    // The archive is missing.
    server.route("/appcast.xml", HttpResponse::text(200, feedOf({{"2.0.0", "missing.tar.gz", 0, key.sign("x")}})));
    auto updater = makeUpdater(configuration());
    checkAndInstall(*updater);
    ASSERT_TRUE(driver.error);
    EXPECT_NE(driver.error->find("HTTP status 404"), std::string::npos) << *driver.error;

    // The feed itself fails or is not a feed.
    for (const auto &response : {HttpResponse::text(500, "down"), HttpResponse::text(200, "<html>hello</html>")}) {
        driver = RecordingDriver();
        server.route("/appcast.xml", response);
        auto again = makeUpdater(configuration());
        ASSERT_TRUE(again->start());
        again->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return driver.error.has_value(); }));
        EXPECT_NE(driver.error->find(response.status == 500 ? "HTTP status 500" : "cannot be read"), std::string::npos)
            << *driver.error;
        EXPECT_EQ(driver.course(), (std::vector<std::string>{"permissionRequested", "userCheckBegan", "updaterError"}));
    }
    EXPECT_EQ(listing(root.path()), before);
}

TEST_F(UpdaterFlow, ARedirectToAnInsecureAddressIsRefused)
{
    server.route("/appcast.xml",
                 HttpResponse{302, {{"Location", "http://updates.example.org/appcast.xml"}}, "", true, 0, std::nullopt});
    auto updater = makeUpdater(configuration());
    ASSERT_TRUE(updater->start());
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return driver.error.has_value(); }));
    EXPECT_NE(driver.error->find("redirected to http://updates.example.org/appcast.xml"), std::string::npos)
        << *driver.error;
}

TEST_F(UpdaterFlow, AnArchiveThatUnpacksTooLargeIsRefused)
{
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    const auto before = listing(root.path());
    auto config = configuration();
    config.maxExtractedBytes = 16;
    auto updater = makeUpdater(config);
    checkAndInstall(*updater);
    ASSERT_TRUE(driver.error);
    EXPECT_NE(driver.error->find("unpacks to more data than Quillo accepts"), std::string::npos) << *driver.error;
    EXPECT_EQ(listing(root.path()), before);
}

TEST_F(UpdaterFlow, ACancelledDownloadStopsAndLeavesNothing)
{
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    server.route("/quillo.tar.gz", HttpResponse{200, {}, archive, true, 0, std::size_t(100)});
    const auto before = listing(root.path());
    auto updater = makeUpdater(configuration());
    ASSERT_TRUE(updater->start());
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return driver.updateReply.has_value(); }));
    (*driver.updateReply)(UpdateChoice::install);
    ASSERT_TRUE(waitUntil([&] { return driver.receivedBytes > 0; }));
    (*driver.downloadCancellation)();
    EXPECT_EQ(driver.events.back(), "dismissUpdateInterface");
    server.releaseStalled();
    EXPECT_FALSE(driver.error);
    EXPECT_EQ(listing(root.path()), before);
    // The updater is free for the next check.
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return driver.count("updateFound 2.0.0") == 2; }));
}

TEST_F(UpdaterFlow, EqualOrOlderVersionsAreNoUpdate)
{
    const auto archive = writeArchive(newCopy());
    for (const char *version : {"1.0.0", "1.0", "0.9.9"}) {
        SCOPED_TRACE(version);
        driver = RecordingDriver();
        const auto requests = server.requests().size();
        publish(archive, key.sign(archive), version);
        auto updater = makeUpdater(configuration());
        checkAndInstall(*updater);
        EXPECT_EQ(driver.course(), (std::vector<std::string>{"permissionRequested", "userCheckBegan",
                                                             "noUpdateFoundForCheck", "noUpdateFound"}));
        EXPECT_EQ(*driver.noUpdateMessage, "Quillo 1.0.0 is the newest version.");
        EXPECT_EQ(server.requests().size(), requests + 1); // the feed, never the archive
    }
    EXPECT_TRUE(fs::exists(install / "share" / "quillo" / "old.txt"));
}

TEST_F(UpdaterFlow, WithoutAFeedAddressNoRequestIsEverMade)
{
    auto config = configuration();
    config.feedAddress.clear();
    auto updater = makeUpdater(config);
    const auto started = updater->start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("\"QuilloUpdateFeedURL\""), std::string::npos) << started.error();
    EXPECT_FALSE(updater->start()); // a second start fails the same way

    updater->checkForUpdates();
    clock.advance(std::chrono::hours(72));
    EXPECT_EQ(driver.events, std::vector<std::string>{"updaterError"});
    EXPECT_EQ(*driver.error, started.error());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterFlow, StartRefusesUnsafeFeedsAndMissingKeys)
{
    const struct {
        const char *name;
        std::function<void(update::UpdaterConfiguration &)> change;
        const char *message;
    } cases[] = {
        {"plain http elsewhere", [](auto &c) { c.feedAddress = "http://updates.example.org/appcast.xml"; }, "https"},
        {"other scheme", [](auto &c) { c.feedAddress = "file:///etc/appcast.xml"; }, "https"},
        {"no key", [](auto &c) { c.publicKey.clear(); }, "signing key"},
        {"short key", [](auto &c) { c.publicKey = "c2hvcnQ="; }, "signing key"},
        {"no version", [](auto &c) { c.runningVersion.clear(); }, "\"CFBundleShortVersionString\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        driver = RecordingDriver();
        auto config = configuration();
        c.change(config);
        auto updater = makeUpdater(config);
        const auto started = updater->start();
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().find(c.message), std::string::npos) << started.error();
        updater->checkForUpdates();
        EXPECT_EQ(driver.events, std::vector<std::string>{"updaterError"});
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterFlow, AnArchiveOverPlainHttpElsewhereIsRefused)
{
    server.route("/appcast.xml",
                 HttpResponse::text(200, feedOf({{"2.0.0", "http://updates.example.org/quillo.tar.gz", 10, key.sign("x")}})));
    auto updater = makeUpdater(configuration());
    checkAndInstall(*updater);
    ASSERT_TRUE(driver.error);
    EXPECT_NE(driver.error->find("http://updates.example.org/quillo.tar.gz"), std::string::npos) << *driver.error;
    EXPECT_FALSE(driver.has("downloadBegan"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdaterFlow, AnUnwritableInstallFolderIsAnUpdaterError)
{
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto config = configuration();
    if (::geteuid() == 0) {
        // Root may write anywhere but in the kernel's own folders.
        config.installFolder = "/proc/sys";
    } else {
        fs::permissions(root.path(), fs::perms(0555));
    }
    auto updater = makeUpdater(config);
    checkAndInstall(*updater);
    fs::permissions(root.path(), fs::perms(0755));
    ASSERT_TRUE(driver.error);
    EXPECT_NE(driver.error->find("install folder"), std::string::npos) << *driver.error;
    EXPECT_FALSE(driver.has("readyToInstallAndRelaunch"));
    EXPECT_TRUE(fs::exists(install / "share" / "quillo" / "old.txt"));
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdaterFlow, DismissingEitherQuestionLeavesTheInstallAlone)
{
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    const auto before = listing(root.path());
    auto updater = makeUpdater(configuration());
    ASSERT_TRUE(updater->start());
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return driver.updateReply.has_value(); }));
    (*driver.updateReply)(UpdateChoice::dismiss);
    (*driver.updateReply)(UpdateChoice::install); // a reply counts once
    EXPECT_FALSE(driver.has("downloadBegan"));

    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return driver.count("updateFound 2.0.0") == 2; }));
    (*driver.updateReply)(UpdateChoice::install);
    ASSERT_TRUE(waitUntil([&] { return driver.installReply.has_value(); }));
    // A check while an update waits brings it forward.
    updater->checkForUpdates();
    EXPECT_EQ(driver.events.back(), "focusUpdate");
    (*driver.installReply)(UpdateChoice::dismiss);
    EXPECT_EQ(listing(root.path()), before);
    EXPECT_EQ(quits, 0);
}

std::vector<std::string> &loggedLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Keeps the updater's warnings, to see that a silent scheduled check failed.
class WarningCapture {
public:
    WarningCapture()
    {
        loggedLines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.startsWith(QStringLiteral("[Updater]")))
                loggedLines().push_back(text.toStdString());
        });
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(UpdaterFlow, ScheduledChecksRunOnTheClock)
{
    WarningCapture warnings;
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto updater = makeUpdater(configuration());
    ASSERT_TRUE(updater->start());
    clock.advance(std::chrono::seconds(59));
    EXPECT_TRUE(server.requests().empty());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return driver.updateReply.has_value(); }));
    EXPECT_EQ(driver.course(), (std::vector<std::string>{"permissionRequested", "validUpdateFound 2.0.0",
                                                         "updateFound 2.0.0"}));
    (*driver.updateReply)(UpdateChoice::dismiss);
    EXPECT_EQ(server.requests().size(), 1u);

    // The next one a day later; a failing scheduled check shows nothing.
    server.route("/appcast.xml", HttpResponse::text(503, "busy"));
    clock.advance(std::chrono::hours(23));
    EXPECT_EQ(server.requests().size(), 1u);
    clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_TRUE(waitUntil([&] { return !loggedLines().empty(); }));
    EXPECT_NE(loggedLines().front().find("HTTP status 503"), std::string::npos) << loggedLines().front();
    clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(server.waitForRequests(3));
    EXPECT_FALSE(driver.error);
}

TEST_F(UpdaterFlow, NoScheduledChecksWhenAutomaticChecksAreOff)
{
    driver.automaticChecks = false;
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto updater = makeUpdater(configuration());
    ASSERT_TRUE(updater->start());
    clock.advance(std::chrono::hours(72));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(server.requests().empty());
    // The user's own check still works.
    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return driver.updateReply.has_value(); }));
}

std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UpdaterFlow, OnlyQuillosOwnFolderIsReplacedInASharedPrefix)
{
    // A prefix like ~/.local: other programs' files beside Quillo's folder,
    // and in that folder a file the installation did not put there.
    const fs::path prefix = root / "prefix";
    const fs::path own = prefix / "lib" / "quillo";
    fs::create_directories(own.parent_path());
    fs::rename(install, own);
    const std::map<fs::path, std::string> others = {
        {prefix / "bin" / "other-tool", "#!/bin/sh\n"},
        {prefix / "lib" / "other" / "libother.so", "elf"},
        {prefix / "share" / "other" / "settings.json", "{}"},
        {prefix / "share" / "Quillo" / "history.jsonl", "{\"text\":\"kept\"}\n"},
    };
    for (const auto &[file, text] : others) {
        fs::create_directories(file.parent_path());
        writeFile(file, text);
    }
    writeFile(own / "share" / "quillo" / "user-notes.txt", "mine");
    fs::create_directories(own / "plugins");
    writeFile(own / "plugins" / "extra.txt", "added later");

    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto config = configuration();
    config.installFolder = own;
    config.launch = [](const update::LaunchCommand &) { return true; };
    config.relaunchAfterPid = 4242;
    auto updater = makeUpdater(config);
    checkAndInstall(*updater);
    ASSERT_FALSE(driver.error) << *driver.error;
    EXPECT_EQ(quits, 1);

    for (const auto &[file, text] : others)
        EXPECT_EQ(readFile(file), text) << file;
    std::vector<std::string> inLib;
    for (const auto &entry : fs::directory_iterator(prefix / "lib"))
        inLib.push_back(entry.path().filename().string());
    std::sort(inLib.begin(), inLib.end());
    EXPECT_EQ(inLib, (std::vector<std::string>{"other", "quillo"}));

    // The new copy, its manifest, and what the old manifest did not list.
    EXPECT_TRUE(fs::exists(own / "share" / "quillo" / "new.txt"));
    EXPECT_FALSE(fs::exists(own / "share" / "quillo" / "old.txt"));
    EXPECT_EQ(readFile(own / "share" / "quillo" / "user-notes.txt"), "mine");
    EXPECT_EQ(readFile(own / "plugins" / "extra.txt"), "added later");
    const auto manifest = update::readInstallManifest(own);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->files, (std::vector<fs::path>{"bin/quillo", "share/quillo/new.txt"}));
}

TEST_F(UpdaterFlow, APrefixWithoutTheManifestIsRefusedAndLeftAlone)
{
    // The folder above bin/ of a program installed straight into a prefix.
    const fs::path prefix = root / "prefix";
    fs::create_directories(prefix / "bin");
    writeFile(prefix / "bin" / "quillo", "#!/bin/sh\n");
    writeFile(prefix / "bin" / "other-tool", "#!/bin/sh\n");
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto config = configuration();
    config.installFolder = prefix;
    auto updater = makeUpdater(config);
    checkAndInstall(*updater);
    ASSERT_TRUE(driver.error);
    EXPECT_NE(driver.error->find("is not a folder of Quillo's own"), std::string::npos) << *driver.error;
    EXPECT_FALSE(driver.has("downloadBegan"));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(readFile(prefix / "bin" / "other-tool"), "#!/bin/sh\n");
    EXPECT_EQ(readFile(prefix / "bin" / "quillo"), "#!/bin/sh\n");
}

TEST_F(UpdaterFlow, ADamagedManifestIsRefused)
{
    writeFile(install / std::string(update::kInstallManifestName),
              R"({"program": "Quillo", "files": ["../../elsewhere"]})");
    const auto archive = writeArchive(newCopy());
    publish(archive, key.sign(archive));
    auto updater = makeUpdater(configuration());
    checkAndInstall(*updater);
    ASSERT_TRUE(driver.error);
    EXPECT_NE(driver.error->find("damaged"), std::string::npos) << *driver.error;
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(readFile(install / "share" / "quillo" / "old.txt"), "old copy");
}

TEST(InstallManifest, OnlyPathsInsideTheFolderAreAccepted)
{
    struct Case {
        const char *name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"plain_list", R"({"program": "Quillo", "files": ["bin/quillo", "share/quillo/info.json"]})", true},
        {"empty_list", R"({"program": "Quillo", "files": []})", true},
        {"another_program", R"({"program": "Other", "files": ["bin/other"]})", false},
        {"no_files", R"({"program": "Quillo"})", false},
        {"absolute_path", R"({"program": "Quillo", "files": ["/etc/passwd"]})", false},
        {"parent_part", R"({"program": "Quillo", "files": ["bin/../../x"]})", false},
        {"dot_part", R"({"program": "Quillo", "files": ["./bin/quillo"]})", false},
        {"empty_path", R"({"program": "Quillo", "files": [""]})", false},
        {"the_manifest_itself", R"({"program": "Quillo", "files": ["quillo-manifest.json"]})", false},
        {"not_a_string", R"({"program": "Quillo", "files": [7]})", false},
        {"not_json", "bin/quillo\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bool(update::parseInstallManifest(c.text)), c.accepted) << c.name;

    const update::InstallManifest manifest{{"bin/quillo", "share/quillo/a \"b\".txt"}};
    EXPECT_EQ(update::parseInstallManifest(update::formatInstallManifest(manifest)), manifest);
}

} // namespace
