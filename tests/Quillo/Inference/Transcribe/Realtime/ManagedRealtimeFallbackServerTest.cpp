/*
 * Runs a managed realtime session with two provider configurations, the first of which points at
 * an address that refuses connections, and checks that the second server gets the recording byte
 * for byte. The speech is made by espeak-ng, converted by sox, sent in pieces through a live chunk
 * stream and then rebuilt from the append messages the loopback server kept. The test must wait
 * for the session's task to be ready before it reads the server's texts or the host's call log.
 * Without the two tools it is skipped.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <fstream>
#include <iterator>

#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/testing/TempFolder.h"
#include "ManagedRealtimeTestHost.h"
#include "RealtimeTestSupport.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::ServerAction;
using testing::idOf;
using testing::ManagedRealtimeTestHost;

// Speech from espeak-ng as 16 kHz mono PCM16, through sox; empty without them.
QByteArray spokenPcm16(const quillo::testing::TempFolder &folder)
{
    // findExecutable gives an empty string for a program that is not on the search path, and the
    // empty array returned then is what makes the test skip.
    const auto espeak = QStandardPaths::findExecutable("espeak-ng");
    const auto sox = QStandardPaths::findExecutable("sox");
    if (espeak.isEmpty() || sox.isEmpty())
        return {};
    const auto wav = QString::fromStdString((folder / "spoken.wav").string());
    const auto raw = folder / "spoken.raw";
    QProcess::execute(espeak, {QStringLiteral("-w"), wav, QStringLiteral("Meet me at the station at noon.")});
    // Raw output has no header, so what is read back is sample data alone: 16000 samples of 2
    // bytes, or 32000 bytes, per second. If no file comes out, the read below yields an empty
    // array and the test skips too.
    QProcess::execute(sox, {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                            QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                            QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                            QString::fromStdString(raw.string())});
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray::fromStdString(bytes);
}

// Rebuilds the audio one connection received: the base64 payload of each append message is decoded
// and joined in the order of the texts. Other message types are passed over, and text that is not
// a JSON object becomes an empty object whose type matches nothing.
QByteArray appendedAudio(const quillo::testing::ServerConnection &connection)
{
    QByteArray received;
    for (const auto &text : connection.texts()) {
        const auto object = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        if (object.value("type").toString() == "input_audio_buffer.append")
            received += QByteArray::fromBase64(object.value("audio").toString().toLatin1());
    }
    return received;
}

TEST(ManagedRealtimeFallbackServerTest, TheSecondServerReceivesTheWholeRecordingWhenTheFirstRefusesConnections)
{
    quillo::testing::TempFolder folder;
    const QByteArray recording = spokenPcm16(folder);
    if (recording.isEmpty())
        GTEST_SKIP() << "espeak-ng and sox are needed (scripts/packages.txt)";

    // The first address refuses connections: its server has gone. The
    // answering server holds its own port first, so the gone one's cannot be
    // handed to it again.
    LoopbackWebSocketServer answering;
    QString refusingAddress;
    {
        LoopbackWebSocketServer gone;
        // The address must be read while the server is alive, as the end of this block destroys
        // it.
        refusingAddress = gone.url("");
    }
    // The transcript is fixed: the server sends it on the commit message whatever audio came
    // before. The inserted text therefore does not prove that the audio arrived, which is why the
    // bytes are compared as well.
    answering.onType("input_audio_buffer.commit",
                     {ServerAction::text(R"({"type":"conversation.item.input_audio_transcription.completed",)"
                                         R"("transcript":"Meet me at the station at noon."})")});

    ManagedRealtimeTestHost host;
    host.tokens.tokens["openai"] = "sk-test";
    const AIProviderConfig first{idOf(1), "First", OpenAIRealtimeProviderConfig{refusingAddress.toStdString(), "m"}};
    const AIProviderConfig second{idOf(2), "Second", OpenAIRealtimeProviderConfig{answering.url("").toStdString(), "m"}};
    host.providers = {first, second};
    auto makeProvider = [&host](const AIProviderConfig &config) {
        RealtimeInferenceProviderConfig settings;
        settings.adapter = std::make_shared<OpenAIRealtimeAdapter>();
        // std::get throws for another kind of provider, so this helper suits only configurations
        // of the OpenAI kind, like the two above.
        settings.baseURL = QUrl(QString::fromStdString(std::get<OpenAIRealtimeProviderConfig>(config.kind.value()).baseURL));
        settings.apiKey = "sk-test";
        return std::make_shared<RealtimeInferenceProvider>(std::move(settings), host.clock);
    };
    // Only the second provider gets a maker in the factory, since the first is built here and
    // handed to the session ready-made.
    host.factory.makers["Second"] = [&] { return makeProvider(second); };
    const auto own = makeProvider(first);

    ManagedRealtimeSession session(host);
    auto [live, capture] = core::makeAudioChunkStream();
    // The stream is moved in, so the test keeps only the sending end, live. The 11 of the target
    // comes back as sid=11 in the log line expected at the end.
    ManagedRealtimeSession::Start start{std::move(capture),
                                        own,
                                        *host.makeSessionTransportSupplier(own),
                                        host.resolveFrozenSessionPolicy(*own),
                                        first,
                                        core::TranscriptionRequestPlanBuilder::make(first, "en"),
                                        true,
                                        host.currentGeneration,
                                        false,
                                        ManagedRealtimeTranscriptionTarget::pushToTalk(11),
                                        {}};
    auto running = session.runManagedRealtimeTranscription(std::move(start));
    // A piece of 3200 bytes is 1600 samples, or 100 ms at 16 kHz. mid() shortens the last piece
    // when the size is not a multiple of 3200, so no padding upsets the comparison.
    for (qsizetype at = 0; at < recording.size(); at += 3200)
        live.send(recording.mid(at, 3200));
    live.finish();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return running.isReady(); }, 30000));

    // This has to be an ASSERT, because connection(0) is read next.
    ASSERT_EQ(answering.connectionCount(), 1u);
    const QByteArray received = appendedAudio(answering.connection(0));
    // Comparing to a bool keeps raw audio out of a failure message, which then gives just the two
    // sizes.
    EXPECT_TRUE(received == recording) << "the second server got " << received.size() << " of " << recording.size()
                                       << " bytes";
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:Meet me at the station at noon."}));
    // The first provider came in through Start and leaves no schedule entry, so the single entry
    // is the switch to the second.
    EXPECT_EQ(host.callsWith("schedule:"), (std::vector<std::string>{"schedule:Second"}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
    EXPECT_TRUE(host.callsWith("flow failure shown").empty());
    // The switch stays invisible to the user: the HUD gets its listening state once and nothing
    // else.
    EXPECT_EQ(host.hud.calls(), (std::vector<std::string>{"showTranscribing(Listening..., nil)"}));
    EXPECT_EQ(host.linesWith("session.recover"),
              (std::vector<std::string>{"[DIAG] session.recover connect_failure provider=First next_provider=Second "
                                        "generation=1 sid=11"}));
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
