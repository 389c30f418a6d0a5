/*
 * Builds a working AudioRecorder out of a fake capture backend, a hand-driven clock and a
 * temporary folder, so recording needs no sound hardware. The constructor loads the backend with a
 * generated tone, then gives the recorder an environment that refers back to the struct's own
 * members. The owner must therefore keep the struct alive for as long as the recorder is used.
 */
#pragma once
// The application's recorder over a microphone that plays a steady tone at the
// pace of its own manual clock, then goes quiet. The recorder's capture runs
// on whichever thread advances that clock.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quillo/async/ManualClock.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::orchestrator::testing {

class SilentMuter final : public audio::SystemAudioMuting {
public:
    Result<void, std::string> mute() override { return {}; }
    void restore() override {}
};

struct ToneMicrophone {
    explicit ToneMicrophone(std::chrono::milliseconds length = std::chrono::seconds(10))
        : backend(std::make_shared<audio::fakes::FakeAudioCaptureBackend>(clock))
    {
        constexpr double rate = 16'000;
        // Samples are rate times milliseconds over 1000, so the default ten seconds gives 160000.
        std::vector<float> tone(static_cast<std::size_t>(rate * static_cast<double>(length.count()) / 1000));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5F * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / rate));
        backend->setRecording(audio::PcmFormat{rate, 1, audio::PcmSampleFormat::float32, true}, std::move(tone));
        audio::AudioRecorder::Environment env;
        env.backend = backend;
        env.makeSystemAudioMuter = [] { return std::make_unique<SilentMuter>(); };
        env.clock = &clock;
        const auto dir = folder.path() / "QuilloRecordings";
        // The folder is made when this callback is called, not in the constructor.
        env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> {
            if (auto made = files::ensurePrivateFolder(dir); !made)
                return fail(made.error());
            return dir;
        };
        recorder = std::make_unique<audio::AudioRecorder>(std::move(env));
    }

    // Declared first because the backend and recorder both refer to it; members are destroyed in
    // reverse, so the recorder goes before the clock.
    async::ManualClock clock;
    quillo::testing::TempFolder folder;
    std::shared_ptr<audio::fakes::FakeAudioCaptureBackend> backend;
    std::unique_ptr<audio::AudioRecorder> recorder;
};

} // namespace quillo::orchestrator::testing
