// The sound cues: lookup in both resource layouts, the log lines, the ready
// cue's length from the shipped files, players made once (ahead, or at the
// first play) and playback that never overlaps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "quillo/async/ManualClock.h"
#include "quillo/core/Logger.h"
#include "quillo/shell/AppResourceLocator.h"
#include "quillo/shell/SoundCuePlayer.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::shell;

namespace {

// Shared by all players a test makes, so calls holds the order across players and not only within
// one.
struct PlayLog {
    std::vector<std::string> calls; // "play cue-01.mp3", "stop cue-02.mp3"
    std::vector<std::string> made;  // "cue-01.mp3", one per player made
    // Read at each play, so a test can switch it after the players exist.
    bool playFails = false;
};

// Makes no sound: it writes each call to the shared log under its cue's file name.
class RecordingPlayback final : public CuePlayback {
public:
    RecordingPlayback(std::shared_ptr<PlayLog> log, QString name) : m_log(std::move(log)), m_name(std::move(name)) {}
    bool play() override
    {
        // Recorded before the result is chosen, so a play that fails is in the log too.
        m_log->calls.push_back("play " + m_name.toStdString());
        return !m_log->playFails;
    }
    void stop() override { m_log->calls.push_back("stop " + m_name.toStdString()); }

private:
    std::shared_ptr<PlayLog> m_log;
    QString m_name;
};

// Starts with an empty resource folder. A test installs the cues it needs in one or both layouts,
// calls make(), and then compares the logger's messages and the playback log.
class SoundCuePlayerTest : public ::testing::Test {
protected:
    SoundCuePlayerTest()
        : logger(logs.path(), clock.wallNow(), 3, clock), playLog(std::make_shared<PlayLog>())
    {
    }

    // Copies real cue files, since their length is measured. QFile::copy does not overwrite, so
    // installing the same name twice in one folder fails the test.
    void install(const QString &folder, const QStringList &names)
    {
        QDir().mkpath(folder);
        for (const auto &name : names)
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLO_CUE_SOURCE) + "/" + name + ".mp3", folder + "/" + name + ".mp3"));
    }
    QString root() const { return QString::fromStdString(resources.path().string()); }
    QString packaged() const { return root() + "/Quillo_Quillo.bundle/Cues"; }
    QString flattened() const { return root() + "/Cues"; }

    // Call it after install: the lookup messages are there as soon as the object is made, so files
    // added later would come too late for them.
    std::unique_ptr<SoundCuePlayer> make()
    {
        // The factory gets its own share of the log, so it depends on neither the fixture nor its
        // playLog member.
        auto log = playLog;
        return std::make_unique<SoundCuePlayer>(
            logger, root(), [log](const QByteArray &data, const QString &name) -> Result<std::unique_ptr<CuePlayback>, std::string> {
                // Empty data gives an error and leaves no entry in made, so made counts only real
                // players.
                if (data.isEmpty())
                    return fail(std::string("no data"));
                log->made.push_back(name.toStdString());
                return std::unique_ptr<CuePlayback>(std::make_unique<RecordingPlayback>(log, name));
            });
    }

    // Drops everything up to the first "] ", so tests need not know the prefix: "[App] ready"
    // becomes "ready". Each line is expected to have such a prefix.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &line : logger.lines())
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }

    async::ManualClock clock;
    quillo::testing::TempFolder logs;
    quillo::testing::TempFolder resources;
    // Built from logs and clock, so it must stay declared after both.
    core::Logger logger;
    std::shared_ptr<PlayLog> playLog;
};

TEST(AppResourceLocatorTest, RelativePaths)
{
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "mp3", QStringLiteral("Cues")), "Cues/cue-01.mp3");
    // Slashes at the ends are trimmed and doubled ones inside are folded, so "/a//b/" becomes
    // "a/b". A folder of slashes only, an empty one and an absent one all leave just the file
    // name.
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "mp3", QStringLiteral("/a//b/")), "a/b/cue-01.mp3");
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "mp3", QStringLiteral("//")), "cue-01.mp3");
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "mp3", std::nullopt), "cue-01.mp3");
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "mp3", QString()), "cue-01.mp3");
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "mp3", QStringLiteral("/")), "cue-01.mp3");
    // The full stop stays with an empty extension.
    EXPECT_EQ(AppResourceLocator::resourceRelativePath("cue-01", "", QStringLiteral("Cues")), "Cues/cue-01.");
}

// Both layouts are present. Use of the flattened one is logged, as the next test shows, so an
// empty log means that the packaged one was taken.
TEST_F(SoundCuePlayerTest, PackagedLayoutIsUsedQuietlyAndGivesTheReadyCueLength)
{
    install(packaged(), {"cue-01", "cue-02", "cue-03"});
    install(flattened(), {"cue-01", "cue-02", "cue-03"});
    auto cues = make();
    EXPECT_TRUE(messages().empty());
    // The shipped ready cue is 0.12 s long (plus the encoder's padding).
    EXPECT_GE(cues->readyCueDuration(), std::chrono::milliseconds(110));
    EXPECT_LE(cues->readyCueDuration(), std::chrono::milliseconds(200));
}

TEST_F(SoundCuePlayerTest, FlattenedLayoutIsUsedWithALogLinePerCue)
{
    install(flattened(), {"cue-01", "cue-02", "cue-03"});
    auto cues = make();
    // Cues are looked up as ready (cue-01), completion (cue-03), cancel (cue-02), not in number
    // order, and this comparison depends on that.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "SoundCuePlayer: using flattened cue resource layout for cue-01.mp3",
                              "SoundCuePlayer: using flattened cue resource layout for cue-03.mp3",
                              "SoundCuePlayer: using flattened cue resource layout for cue-02.mp3",
                          }));
    cues->playCompletionCue();
    EXPECT_EQ(playLog->calls.back(), "play cue-03.mp3");
}

TEST_F(SoundCuePlayerTest, MissingReadyCueIsSilentAndSaysSo)
{
    install(packaged(), {"cue-02", "cue-03"});
    auto cues = make();
    EXPECT_EQ(messages(), (std::vector<std::string>{"SoundCuePlayer: missing cue resource cue-01.mp3"}));
    EXPECT_EQ(cues->readyCueDuration(), std::chrono::milliseconds(0));
    cues->playReadyCue();
    EXPECT_EQ(messages().back(), "SoundCuePlayer: cue cue-01 unavailable at play time");
    // The other cues may be stopped, but nothing may be played. rfind gives 0 for a call that
    // begins with "play" and npos otherwise.
    for (const auto &call : playLog->calls)
        EXPECT_EQ(call.rfind("play", 0), std::string::npos) << call;
}

// The file exists, so the lookup succeeds and it is the loading that fails. That gives a different
// message from a missing cue, but the same length of zero.
TEST_F(SoundCuePlayerTest, UnreadableCueFailsToLoad)
{
    install(packaged(), {"cue-02", "cue-03"});
    QFile bad(packaged() + "/cue-01.mp3");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a sound");
    // Closing flushes the text to disk before make() reads the file.
    bad.close();
    auto cues = make();
    ASSERT_FALSE(messages().empty());
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_EQ(messages()[0].rfind("SoundCuePlayer: failed to load cue-01.mp3: ", 0), 0u) << messages()[0];
    EXPECT_EQ(cues->readyCueDuration(), std::chrono::milliseconds(0));
}

TEST_F(SoundCuePlayerTest, EveryPlayStopsAllCuesFirst)
{
    install(packaged(), {"cue-01", "cue-02", "cue-03"});
    auto cues = make();
    cues->playReadyCue();
    cues->playCancelCue();
    cues->playReadyCue();
    // The cue about to play is stopped as well, so playing it again starts from a stopped player.
    const std::vector<std::string> stops{"stop cue-01.mp3", "stop cue-03.mp3", "stop cue-02.mp3"};
    std::vector<std::string> expected;
    // Three plays, each with three stops and one play, give twelve entries. The third repeats the
    // first cue to cover a replay.
    for (const char *cue : {"cue-01.mp3", "cue-02.mp3", "cue-01.mp3"}) {
        expected.insert(expected.end(), stops.begin(), stops.end());
        expected.push_back(std::string("play ") + cue);
    }
    EXPECT_EQ(playLog->calls, expected);
    EXPECT_EQ(messages(), (std::vector<std::string>{"SoundCuePlayer: play cue cue-01", "SoundCuePlayer: play cue cue-02",
                                                    "SoundCuePlayer: play cue cue-01"}));
    playLog->playFails = true;
    cues->playCompletionCue();
    EXPECT_EQ(messages().back(), "SoundCuePlayer: play() returned false for cue-03");
}

TEST_F(SoundCuePlayerTest, PlayersAreMadeOnceAheadOrAtTheFirstPlay)
{
    install(packaged(), {"cue-01", "cue-02", "cue-03"});
    // The same order as the lookup: ready, completion, cancel.
    const std::vector<std::string> all{"cue-01.mp3", "cue-03.mp3", "cue-02.mp3"};

    // Loading reads the files and their lengths, but makes no player.
    auto prepared = make();
    EXPECT_TRUE(playLog->made.empty());
    EXPECT_GE(prepared->readyCueDuration(), std::chrono::milliseconds(110));
    EXPECT_FALSE(prepared->isPlaybackPrepared());
    prepared->preparePlayback();
    // Called twice on purpose: made must still hold three entries, not six.
    prepared->preparePlayback();
    EXPECT_TRUE(prepared->isPlaybackPrepared());
    EXPECT_EQ(playLog->made, all);
    prepared->playReadyCue();
    EXPECT_EQ(playLog->made, all);
    EXPECT_EQ(playLog->calls.back(), "play cue-01.mp3");

    // Without the preparation the first cue still plays, and makes them all.
    playLog->made.clear();
    // This second object writes to the same log. Only made was cleared, so it now counts the new
    // players, while calls still holds older entries and is checked by its last one.
    auto unprepared = make();
    unprepared->playCancelCue();
    EXPECT_EQ(playLog->made, all);
    EXPECT_EQ(playLog->calls.back(), "play cue-02.mp3");
    // A second play on the same object, which must reuse the players made by the first.
    unprepared->playCompletionCue();
    EXPECT_EQ(playLog->made, all);
    EXPECT_EQ(playLog->calls.back(), "play cue-03.mp3");
}

// Looks at the build's own resource folder and not at the fixture's, so it fails when the build
// leaves a cue out.
TEST_F(SoundCuePlayerTest, BuildTreeCarriesTheCuesInThePackagedLayout)
{
    for (const char *cue : {"cue-01", "cue-02", "cue-03"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(QUILLO_BUILD_RESOURCES) + "/Quillo_Quillo.bundle/Cues/" + cue + ".mp3"))
            << cue;
}

} // namespace
