// One push-to-talk dictation after another through the real pipeline, timed
// where a user feels it: a synthetic key-down to the coordinator, the
// application's recorder over a microphone that replays audio at real-time
// pace, the managed realtime session (OpenAI-compatible dialect) against a
// loopback service on a thread of its own, the post-processing and an
// insertion that notes when the text arrives, with the HUD panel on screen
// and animating its listening spectrum. It prints, per run and over all runs:
//   key-down to the microphone's first chunk and to the service's first frame,
//   the lag from a chunk's capture to its arrival at the service (p50/p90/max),
//   the share of the utterance that had arrived before the release, and
//   the release to the inserted text (the service answers at once).
// Needs a display (run it under xvfb-run). Not a test: nothing is asserted.
//
//   dictation_latency_bench [--runs N] [--utterance-ms MS] [--wav FILE]
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/app/WallClock.h"
#include "quillo/async/Clock.h"
#include "quillo/async/ManualClock.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/SoundCuePlaying.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/core/Logger.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/QuickHUDWindowSystem.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/orchestrator/AppEnvironment.h"
#include "quillo/orchestrator/QuilloModel.h"
#include "quillo/orchestrator/fakes/RecordingRoles.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/platform/fakes/FakePasteboard.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/LoopbackWebSocketServer.h"
#include "PreflightReadyCloudAccess.h"

using namespace quillo;
using Steady = std::chrono::steady_clock;

namespace {

// The rate of the synthetic microphone audio, also used to turn frame counts into time.
constexpr double kRate = 16'000;
// Turns a byte offset at the service into a time within the utterance: 3200 bytes are 100 ms. The
// lags and the audio sent are right only while the session sends audio in this format.
constexpr double kBytesPerSecond = kRate * 2; // PCM16 mono

// These defaults are repeated in the usage text, so change both together.
struct Options {
    int runs = 3;
    int utteranceMs = 3000;
    std::optional<std::filesystem::path> wav;
};

const char *kUsage = "usage: dictation_latency_bench [--runs N (3)] [--utterance-ms MS (3000)] [--wav FILE]\n";

// Returns nothing for an unknown argument. Main calls this before it creates the QApplication, so
// Qt's own command-line options are refused as well. A value that is no number reads as 0 and is
// raised to the minimum: "--runs x" gives one run and "--utterance-ms x" gives 500 ms.
std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option in last place has no value to read; it falls through to the usage error
        // instead of reading past the arguments.
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--utterance-ms" && hasValue)
            options.utteranceMs = std::max(500, std::atoi(argv[++i]));
        else if (arg == "--wav" && hasValue)
            options.wav = argv[++i];
        else
            return std::nullopt;
    }
    return options;
}

// What the service received: each audio frame's arrival and the byte offset
// of its end in the session's audio.
struct Arrival {
    // Taken from the same steady clock as the key times in main, so the two can be subtracted
    // directly.
    Steady::time_point at;
    // Cumulative within a run: two frames of 3200 bytes end at 3200 and 6400.
    std::int64_t endOffset = 0;
};

// The server lives on its own thread, so its frames can be stamped while the main thread is busy
// with the pipeline and the HUD. Calls aimed at m_anchor run on that thread. m_mutex guards the
// offset and the arrivals, which the service thread writes and the main thread takes.
class Service {
public:
    Service()
    {
        // Moved before anything is posted to it, so the call below runs on the service thread and
        // the server is created there.
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        std::promise<QString> address;
        auto ready = address.get_future();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, &address] {
                m_server = std::make_unique<testing::LoopbackWebSocketServer>();
                // The handler is in place before the address is handed out, so no client can
                // connect ahead of it.
                m_server->onFrame([this](testing::ServerConnection &connection, const testing::ServerFrame &frame) {
                    const auto type = frame.jsonType();
                    if (type == "input_audio_buffer.append") {
                        const auto object = QJsonDocument::fromJson(frame.data).object();
                        // The decoded length is counted, not the text's: 4268 characters of base64
                        // hold 3200 bytes of audio.
                        const auto bytes = QByteArray::fromBase64(object.value("audio").toString().toLatin1()).size();
                        std::lock_guard lock(m_mutex);
                        m_offset += bytes;
                        m_arrivals.push_back({Steady::now(), m_offset});
                    } else if (type == "input_audio_buffer.commit") {
                        // The fixed transcript goes back as soon as the commit arrives, so the
                        // time from release to text holds the application's own delays and no
                        // recognition time.
                        connection.perform(testing::ServerAction::text(
                            R"({"type":"conversation.item.input_audio_transcription.completed",)"
                            R"("transcript":"meet me at the station at noon"})"));
                    }
                });
                address.set_value(m_server->url(""));
            },
            Qt::QueuedConnection);
        // Waits until the server exists, so url() is valid once the constructor returns.
        m_url = ready.get();
    }
    ~Service()
    {
        // The server is destroyed on the thread that created it, and the call waits for that. It
        // must come before quit(): once the event loop has ended, nobody would run the call and
        // this would block for ever. For the same reason the object must not be destroyed from its
        // own thread.
        QMetaObject::invokeMethod(&m_anchor, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url() const { return m_url; }
    // Hands over the arrivals and sets the offset back to zero, so the next run counts its audio
    // from its own start. Call it between dictations; in the middle of one it would cut the
    // offsets in two.
    std::vector<Arrival> takeArrivals()
    {
        std::lock_guard lock(m_mutex);
        m_offset = 0;
        return std::exchange(m_arrivals, {});
    }

private:
    struct Anchor : QObject {};
    QThread m_thread;
    Anchor m_anchor;
    std::unique_ptr<testing::LoopbackWebSocketServer> m_server;
    QString m_url;
    std::mutex m_mutex;
    std::int64_t m_offset = 0;
    std::vector<Arrival> m_arrivals;
};

// Replays the microphone's audio at the pace of the steady clock, and notes
// when each capture engine started.
class Pacer {
public:
    // The thread keeps references to the clock and the backend, so both must outlive the pacer.
    Pacer(async::ManualClock &clock, audio::fakes::FakeAudioCaptureBackend &backend)
        : m_thread([this, &clock, &backend] {
              auto last = Steady::now();
              bool running = false;
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  const auto now = Steady::now();
                  // Advances by the time that really passed, not by the nominal 2 ms. If a sleep
                  // takes 2.7 ms the clock moves 2.7 ms, so oversleeping does not slow the replay
                  // down.
                  clock.advance(std::chrono::duration_cast<async::Duration>(now - last));
                  last = now;
                  const bool engine = backend.runningEngines() > 0;
                  // Only the change from no running engine to a running one counts as a start. The
                  // time noted is the one read at the top of this turn, so it is only as fine as
                  // the polling, about 2 ms.
                  if (engine && !running) {
                      std::lock_guard lock(m_mutex);
                      m_starts.push_back(now);
                  }
                  running = engine;
              }
          })
    {
    }
    ~Pacer()
    {
        // The flag must be set before the join, or the loop would never end.
        m_stop = true;
        m_thread.join();
    }
    // The starts are appended in time order by one thread, so the first match is the earliest
    // start at or after t.
    std::optional<Steady::time_point> startAfter(Steady::time_point t)
    {
        std::lock_guard lock(m_mutex);
        for (const auto &start : m_starts)
            if (start >= t)
                return start;
        return std::nullopt;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Steady::time_point> m_starts;
    // Declared last so that it is constructed last: the thread starts running at once and uses the
    // flag, the mutex and the list above.
    std::thread m_thread;
};

// Stands in for the real insertion at the end of the pipeline: it notes the time and the text,
// then reports success at once, so no target application adds to the figures.
class TimedInsertion final : public platform::InsertionPipelining {
public:
    QCoro::Task<Result<platform::InsertOutcome, platform::InsertionError>> insert(std::string text,
                                                                                  platform::InsertionTarget) override
    {
        inserted.push_back({Steady::now(), std::move(text)});
        co_return platform::InsertOutcome::axWrite;
    }
    const std::optional<platform::InsertionDiagnostics> &lastDiagnostics() const override { return m_none; }

    // Only ever grows; main detects a finished dictation by comparing its size with the size
    // before the press.
    std::vector<std::pair<Steady::time_point, std::string>> inserted;

private:
    std::optional<platform::InsertionDiagnostics> m_none;
};

// Plays nothing and reports a ready cue of zero length, so a wait based on that length adds
// nothing to the figures.
class SilentCues final : public audio::SoundCuePlaying {
public:
    std::chrono::milliseconds readyCueDuration() const override { return std::chrono::milliseconds(0); }
    void playReadyCue() override {}
    void playCompletionCue() override {}
    void playCancelCue() override {}
};

// Reports success without touching the sound of the machine that runs the benchmark.
class SilentMuter final : public audio::SystemAudioMuting {
public:
    Result<void, std::string> mute() override { return {}; }
    void restore() override {}
};

// Ignores the configuration it is given: whichever provider main selects, the session speaks the
// OpenAI-compatible dialect to the loopback service. Each call makes a new provider with its own
// adapter.
class Factory final : public inference::transcribe::InferenceProviderFactory {
public:
    explicit Factory(QUrl service) : m_service(std::move(service)) {}
    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &) override
    {
        inference::transcribe::realtime::RealtimeInferenceProviderConfig settings;
        settings.adapter = std::make_shared<inference::transcribe::realtime::OpenAIRealtimeAdapter>();
        settings.baseURL = m_service;
        settings.apiKey = "sk-bench";
        return std::make_shared<inference::transcribe::realtime::RealtimeInferenceProvider>(std::move(settings));
    }

private:
    QUrl m_service;
};

// Speech-like audio: a voiced tone whose loudness rises and falls four times
// a second, or the given file.
std::vector<float> utterance(int ms)
{
    // Two seconds more than the key is held, so the audio does not run out before the release:
    // 3000 ms gives 16,000 * 5000 / 1000 = 80,000 samples.
    std::vector<float> samples(static_cast<std::size_t>(kRate * (ms + 2000) / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The envelope swings between 0.05 and 0.45 and the two tones add up to at most 1.4, so
        // samples stay within 0.63 of full scale and are not clipped.
        const double envelope = 0.25 + 0.2 * std::sin(2 * M_PI * 4 * t);
        samples[i] = static_cast<float>(envelope * (std::sin(2 * M_PI * 180 * t) + 0.4 * std::sin(2 * M_PI * 720 * t)));
    }
    return samples;
}

// Lets time pass with the event loop running. A plain sleep would freeze the main thread, and with
// it the HUD's animation and the dictation being measured.
void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns true as soon as the condition holds and false once the limit has passed. The condition
// is checked before the time, so one that already holds succeeds without processing any event.
bool runUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        // Does not wait for events when none are pending, so the condition is checked again almost
        // at once, at the price of a busy loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest rank: the smallest value with at least the share p of the values at or below it. It
// takes a copy because it sorts. No values give NAN, and p must be above 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // For ten values and p = 0.9 the rank is 9, so index 8; for five values and p = 0.5 it is
    // ceil(2.5) = 3, so index 2, the middle one.
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// NAN marks a figure that could not be measured. It is printed as such, and main relies on it to
// recognise the first real value when it gathers the worst figures.
struct RunFigures {
    double downToMicChunkMs = NAN;
    double downToFirstFrameMs = NAN;
    // One lag per audio frame, empty if the microphone's start was not seen.
    std::vector<double> lagsMs;
    // A fraction from 0 to 1; print() turns it into per cent.
    double shareBeforeRelease = NAN;
    double releaseToTextMs = NAN;
    double audioSentMs = NAN;
    double heldMs = NAN;
};

void print(const char *label, const RunFigures &f)
{
    std::printf("%-6s key-down->first captured chunk %7.1f ms | key-down->first frame at service %7.1f ms | "
                "capture->service lag p50 %6.1f p90 %6.1f max %6.1f ms (%zu frames) | before release %5.1f %% | "
                "release->text %7.1f ms | audio sent %6.0f ms of %6.0f ms held\n",
                label, f.downToMicChunkMs, f.downToFirstFrameMs, percentile(f.lagsMs, 0.5), percentile(f.lagsMs, 0.9),
                f.lagsMs.empty() ? NAN : *std::max_element(f.lagsMs.begin(), f.lagsMs.end()), f.lagsMs.size(),
                100 * f.shareBeforeRelease, f.releaseToTextMs, f.audioSentMs, f.heldMs);
}

} // namespace

// Exits with 2 for wrong arguments, 3 for an audio file that cannot be loaded and 1 if any run
// inserted no text in time.
int main(int argc, char **argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QApplication application(argc, argv);

    Service service;

    // The microphone.
    async::ManualClock micClock;
    auto backend = std::make_shared<audio::fakes::FakeAudioCaptureBackend>(micClock);
    // A file replaces the synthetic audio but not the length of the press: the key is still held
    // for utteranceMs, however long the recording is.
    if (options->wav) {
        if (auto loaded = backend->loadRecording(*options->wav); !loaded) {
            std::fprintf(stderr, "cannot read %s: %s\n", options->wav->c_str(), loaded.error().c_str());
            return 3;
        }
    } else {
        backend->setRecording(audio::PcmFormat{kRate, 1, audio::PcmSampleFormat::float32, true},
                              utterance(options->utteranceMs));
    }
    // The process id keeps two benchmarks running at once out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("quillo-latency-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    audio::AudioRecorder::Environment micEnv;
    micEnv.backend = backend;
    micEnv.makeSystemAudioMuter = [] { return std::make_unique<SilentMuter>(); };
    const auto recordings = folder / "QuilloRecordings";
    micEnv.recordingsFolder = [recordings]() -> Result<std::filesystem::path, files::FileError> {
        if (auto made = files::ensurePrivateFolder(recordings); !made)
            return fail(made.error());
        return recordings;
    };
    audio::AudioRecorder recorder(std::move(micEnv));
    // Replay time starts moving here, on the pacer's thread, so the recording is set before this
    // line.
    Pacer pacer(micClock, *backend);

    // The stores and services of the dictation.
    auto &clock = async::SystemClock::shared();
    // Settings are kept in memory, so a run neither reads nor changes the user's own.
    auto defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers(
        *defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); }, nullptr);
    settings::SettingsStore settingsStore(*defaults, providers, [] { return std::optional<std::int64_t>(); }, nullptr);
    const AIProviderConfig cloud{Uuid::random(), "Bench service", DashScopeRealtimeProviderConfig{"bench"}};
    providers.setProviders({cloud});
    settingsStore.setTranscribeProviderId(cloud.id);
    rewrite::ComposeModeStore composeModes(*defaults);
    hotword::HotwordStore hotwords(folder / "hotwords.json");
    core::Logger logger(folder / "Logs", clock.wallNow(), 3, clock);
    app::SystemWallClock wallClock;
    app::InteractionReliabilityStore reliability(wallClock);
    hud::QuickHUDWindowSystem windows;
    hud::HUDPanelController hud(windows, clock);
    TimedInsertion insertion;
    SilentCues cues;
    platform::fakes::FakePasteboard pasteboard;
    platform::fakes::FakePermissionClient permissions;
    // All three permissions are granted up front, so no press is held up by a missing one.
    permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    orchestrator::fakes::RecordingLaunchAtLoginController launchAtLogin;
    orchestrator::fakes::RecordingControlPlane controlPlane;
    orchestrator::fakes::RecordingMainUIRouter mainUI;
    orchestrator::fakes::RecordingErrorReporting reporting;
    platform::fakes::FakeRunningApplications runningApplications;
    // The cloud tokens a press needs, provisioned once.
    orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    auth::CloudTokenStore &tokens = cloudAccess.store;
    Factory factory(QUrl(service.url()));

    // The environment holds plain pointers to the locals above, so each of them must outlive the
    // model.
    orchestrator::AppEnvironment env;
    env.settings = &settingsStore;
    env.providerStore = &providers;
    env.logger = &logger;
    env.hud = &hud;
    env.recorder = &recorder;
    env.launchAtLoginController = &launchAtLogin;
    env.permissionClient = &permissions;
    env.controlPlane = &controlPlane;
    env.mainUI = &mainUI;
    env.reliabilityStore = &reliability;
    env.pasteboard = &pasteboard;
    env.errorReporting = &reporting;
    env.clock = &clock;
    env.providerFactory = &factory;
    env.soundCuePlayer = &cues;
    env.runningApplications = &runningApplications;
    env.insertion = &insertion;
    env.cloudTokenStore = &tokens;
    orchestrator::QuilloModel::Options modelOptions;
    modelOptions.startObservers = false;
    modelOptions.hotwordStore = &hotwords;
    modelOptions.composeModeStore = &composeModes;
    modelOptions.mlxCompatibilityProvider = [] {
        return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{});
    };
    auto model = orchestrator::QuilloModel::make(env, std::move(modelOptions));
    auto &coordinator = model->ensureInteractionCoordinator();
    hud.showMini();
    // Keeps the cost of first showing the panel out of the first run's figures.
    runFor(std::chrono::milliseconds(500)); // the panel is on screen

    std::printf("dictation latency: %d run(s) of %d ms, HUD on screen, service on loopback\n", options->runs,
                options->utteranceMs);
    RunFigures all;
    int failed = 0;
    for (int run = 1; run <= options->runs; ++run) {
        // Drops whatever arrived since the last run and restarts the byte count.
        service.takeArrivals();
        const auto insertedBefore = insertion.inserted.size();
        // Read before the call, so the time the coordinator spends handling the press is part of
        // the figures; the release below is timed the same way.
        const auto down = Steady::now();
        coordinator.onDown(false);
        runFor(std::chrono::milliseconds(options->utteranceMs));
        const auto up = Steady::now();
        coordinator.onUp();
        const bool inserted = runUntil([&] { return insertion.inserted.size() > insertedBefore; },
                                       std::chrono::seconds(20));
        // The next press must find the coordinator idle. A timeout here is not counted as a
        // failure; only a missing insertion is.
        runUntil([&] { return coordinator.runtimeSnapshot().phase.kind == app::PushToTalkPhase::Kind::idle; },
                 std::chrono::seconds(20));
        RunFigures f;
        const auto arrivals = service.takeArrivals();
        // The pacer stamps a start with the time read before it looked at the engine, which can
        // lie just before the key-down. The 5 ms of slack keep such a start from being missed.
        const auto micStart = pacer.startAfter(down - std::chrono::milliseconds(5));
        // The chunk is complete only when its last frame is captured, so its length is added to
        // the engine's start: 1000 * 1024 / 16,000 = 64 ms. A start 20 ms after the key gives 84
        // ms.
        if (micStart) // the first tap buffer holds 1024 frames
            f.downToMicChunkMs = ms(*micStart - down) + 1000.0 * audio::AudioRecorder::kTapBufferFrames / kRate;
        if (!arrivals.empty())
            f.downToFirstFrameMs = ms(arrivals.front().at - down);
        std::int64_t beforeRelease = 0;
        for (const auto &arrival : arrivals) {
            // The capture time is that of the frame's last byte. A frame ending at offset 6400 was
            // complete 200 ms after the microphone started; if it arrives at 260 ms, its lag is 60
            // ms. Without a known start there is nothing to count from, and no lag is recorded.
            if (micStart) {
                const auto captured =
                    *micStart + std::chrono::duration_cast<Steady::duration>(
                                    std::chrono::duration<double>(static_cast<double>(arrival.endOffset) / kBytesPerSecond));
                f.lagsMs.push_back(ms(arrival.at - captured));
            }
            // Offsets grow with each arrival, so the last frame that came no later than the
            // release leaves the total received by then.
            if (arrival.at <= up)
                beforeRelease = arrival.endOffset;
        }
        f.heldMs = ms(up - down);
        if (!arrivals.empty())
            f.audioSentMs = 1000.0 * static_cast<double>(arrivals.back().endOffset) / kBytesPerSecond;
        // The check for a positive total avoids dividing by zero when only empty frames came. With
        // 90,000 of 96,000 bytes in before the release the share is 0.9375.
        if (!arrivals.empty() && arrivals.back().endOffset > 0)
            f.shareBeforeRelease = static_cast<double>(beforeRelease) / static_cast<double>(arrivals.back().endOffset);
        // A run without text keeps NAN for this figure and makes the program exit with 1.
        if (inserted)
            f.releaseToTextMs = ms(insertion.inserted.back().first - up);
        else
            ++failed;
        const std::string label = "run " + std::to_string(run);
        print(label.c_str(), f);
        // The lags of all runs are pooled, so the final percentiles are taken over every frame and
        // are not averages of the runs' percentiles.
        all.lagsMs.insert(all.lagsMs.end(), f.lagsMs.begin(), f.lagsMs.end());
        // The first measured value replaces NAN. Later, a run without a figure changes nothing,
        // because std::max and std::min return their first argument when the second is NAN; the
        // order of the arguments matters here and in the figures below.
        all.downToMicChunkMs = std::isnan(all.downToMicChunkMs) ? f.downToMicChunkMs : std::max(all.downToMicChunkMs, f.downToMicChunkMs);
        all.downToFirstFrameMs = std::isnan(all.downToFirstFrameMs) ? f.downToFirstFrameMs
                                                                   : std::max(all.downToFirstFrameMs, f.downToFirstFrameMs);
        all.shareBeforeRelease = std::isnan(all.shareBeforeRelease) ? f.shareBeforeRelease
                                                                   : std::min(all.shareBeforeRelease, f.shareBeforeRelease);
        all.releaseToTextMs = std::isnan(all.releaseToTextMs) ? f.releaseToTextMs : std::max(all.releaseToTextMs, f.releaseToTextMs);
        all.audioSentMs = std::isnan(all.audioSentMs) ? f.audioSentMs : all.audioSentMs + f.audioSentMs;
        all.heldMs = std::isnan(all.heldMs) ? f.heldMs : all.heldMs + f.heldMs;
        runFor(std::chrono::milliseconds(800)); // the result card, then the next press
    }
    std::printf("worst: key-down figures and release->text are the largest of the runs, the share the smallest; "
                "the lags and the audio are those of all runs\n");
    print("worst", all);

    // The model goes first, while everything its environment points to still exists; events
    // already posted are then handled before the locals are destroyed.
    model.reset();
    QCoreApplication::processEvents();
    std::error_code ignored; // a leftover temporary folder harms nothing
    std::filesystem::remove_all(folder, ignored);
    return failed == 0 ? 0 : 1;
}
