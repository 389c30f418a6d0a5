// The real updater under the update manager: a scheduled check finds an
// update, and the manager's two install answers carry it through download,
// unpacking and install, with each step in the update state.
#include <gtest/gtest.h>

#include "PrintUpdatePhase.h"
#include "UpdateFixture.h"
#include "quillo/async/ManualClock.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/update/InstallManifest.h"
#include "quillo/update/UpdateManager.h"
#include "quillo/update/Updater.h"

using namespace quillo;
using namespace quillo::testing;
using namespace quillo::update;

namespace {

namespace fs = std::filesystem;

TEST(UpdaterWithManager, AScheduledUpdateIsInstalledThroughTheManagersAnswers)
{
    TempFolder root;
    const fs::path install = root / "Quillo";
    fs::create_directories(install / "bin");
    std::ofstream(install / "bin" / "quillo") << "old";
    // Written once bin/quillo exists, so the manifest is made from a folder that already holds the
    // old program.
    ASSERT_TRUE(writeInstallManifest(install));

    const auto archive = writeArchive({{"bin/quillo", "#!/bin/sh\n", 0755, ArchiveEntry::Kind::file, ""}});
    SigningKey key;
    LoopbackHttpServer server;
    server.route("/quillo.tar.gz", HttpResponse{200, {}, archive, true, 0, std::nullopt});
    // The size and signature in the feed come from the same bytes the server hands out, so the
    // archive has to be built before this route.
    server.route("/appcast.xml",
                 HttpResponse::text(200, feedOf({{"2.0.0", "quillo.tar.gz", static_cast<std::uint64_t>(archive.size()),
                                                  key.sign(archive)}})));

    async::ManualClock clock;
    std::optional<LaunchCommand> launched;
    int quits = 0;
    std::vector<std::string> logLines;
    // The callbacks hold references to the locals above. Those are declared first and so outlive
    // the manager, which is destroyed before them.
    UpdateManager manager(UpdateManager::Dependencies{
        .makeUpdater =
            [&](UpdaterUserDriver &driver, UpdaterDelegate &delegate) {
                UpdaterConfiguration config;
                config.feedAddress = server.url("/appcast.xml").toStdString();
                config.publicKey = key.publicBase64();
                config.installFolder = install;
                config.runningVersion = "1.0.0";
                config.clock = &clock;
                config.relaunchAfterPid = 4242;
                // Records the command instead of starting a process, and returns true so the
                // updater sees a successful launch. The quit callback likewise only counts, which
                // keeps the test process alive.
                config.launch = [&](const LaunchCommand &command) {
                    launched = command;
                    return true;
                };
                config.quit = [&] { ++quits; };
                return std::make_unique<Updater>(driver, delegate, std::move(config));
            },
        .makePill = {},
        .log = [&](const std::string &line) { logLines.push_back(line); },
    });
    std::vector<UpdatePhase> phases;
    // Connected before start() so that the first change is recorded too. Each signal appends the
    // phase current at that moment, so a repeated or extra signal would break the comparison
    // below.
    QObject::connect(&manager.state(), &UpdateState::phaseChanged, [&] { phases.push_back(manager.state().phase()); });

    manager.start();
    // Moving the manual clock one minute brings on the scheduled check without real waiting. The
    // download that follows runs over a real loopback connection, hence waitUntil.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(waitUntil([&] { return manager.state().phase() == UpdatePhase(UpdatePhase::Available{"2.0.0"}); }));
    manager.installUpdate();
    ASSERT_TRUE(waitUntil([&] { return manager.state().phase().is<UpdatePhase::ReadyToInstall>(); }));
    // The second answer installs and quits before it returns: the checks below run without another
    // wait, and no phase follows ReadyToInstall.
    manager.installUpdate();

    const std::vector<UpdatePhase> expected{UpdatePhase::Available{"2.0.0"}, UpdatePhase::Downloading{"2.0.0"},
                                            UpdatePhase::Extracting{"2.0.0"}, UpdatePhase::ReadyToInstall{"2.0.0"}};
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(quits, 1);
    // Stops here if nothing was launched, since the next line dereferences the optional.
    ASSERT_TRUE(launched);
    EXPECT_EQ(*launched, relaunchCommand(4242, install / "bin" / "quillo"));
    std::ifstream in(install / "bin" / "quillo");
    // Stream buffer iterators don't skip whitespace, so the final newline is compared as well.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\n");
}

} // namespace
