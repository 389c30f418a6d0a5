/*
 * Plays a recording held in memory as if a microphone were capturing it, paced by the clock it is
 * given. The backend, its engines and its observations share one State, whose mutex guards the
 * settings, counters and callbacks. Settings made on the backend steer what engines and probes do
 * next: fail, block or report another device. An engine delivers whole buffers from clock timers
 * to its tap, and drainTap() hands over part of a buffer.
 */
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>

namespace quillo::audio::fakes {

// Engines own this jointly with the backend and can go on using it after the backend is destroyed;
// observations only refer to it weakly.
struct FakeAudioCaptureBackend::State {
    explicit State(async::Clock &c) : clock(c) {}

    // Only a reference, so the clock must outlive the engines as well as the backend.
    async::Clock &clock;
    mutable std::mutex mutex;
    std::condition_variable changed;
    PcmFormat format{48'000, 1, PcmSampleFormat::float32, true};
    // Not modified once set: setRecording() swaps in a new vector, and engines already made keep
    // the old one.
    std::shared_ptr<const std::vector<float>> samples = std::make_shared<std::vector<float>>();
    std::optional<AudioInputDeviceSnapshot> defaultInput =
        AudioInputDeviceSnapshot("Fake Microphone", std::string("fake-mic-1"), 48'000, 1);
    MicrophoneAccess access = MicrophoneAccess::granted;
    // Both failures are used up by the attempt they fail; the next attempt goes through.
    std::optional<std::string> makeFailure;
    std::optional<std::string> startFailure;
    bool observationFails = false;
    bool holding = false;
    bool holdingProbes = false;
    int heldProbes = 0;
    bool shuttingDown = false;
    int heldStarts = 0;
    int enginesMade = 0;
    int running = 0;
    int probes = 0;
    std::uint32_t lastBufferFrames = 0;
    std::uint64_t nextObserver = 1;
    std::map<std::uint64_t, std::function<void()>> observers;
    std::map<std::uint64_t, std::function<void()>> configurationHandlers; // by engine
};

namespace {

class FakeObservation final : public AudioDeviceObservation {
public:
    FakeObservation(std::weak_ptr<FakeAudioCaptureBackend::State> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id)
    {
    }
    // Destroying the observation is what unsubscribes the listener. If the state is already gone
    // there is nothing to remove.
    ~FakeObservation() override
    {
        if (auto s = m_state.lock()) {
            std::lock_guard lock(s->mutex);
            s->observers.erase(m_id);
        }
    }

private:
    std::weak_ptr<FakeAudioCaptureBackend::State> m_state;
    std::uint64_t m_id;
};

// Replays the recording: each timer delivers one buffer and schedules the next
// one buffer's duration later. Like a device, it holds the frames of the
// buffer still filling: drainTap() hands over those that have elapsed.
class FakeEngine final : public AudioCaptureEngine {
public:
    FakeEngine(std::shared_ptr<FakeAudioCaptureBackend::State> state, std::uint64_t id)
        : m_state(std::move(state)), m_id(id)
    {
        // Format and samples are fixed here, so a later setRecording() affects only engines made
        // after it.
        std::lock_guard lock(m_state->mutex);
        m_format = m_state->format;
        m_samples = m_state->samples;
    }
    ~FakeEngine() override { stop(); }

    PcmFormat inputFormat() const override { return m_format; }

    void installTap(std::uint32_t bufferFrames, TapBlock tap) override
    {
        std::lock_guard lock(m_tapMutex);
        // At least one frame: with zero, scheduleNext() would keep scheduling empty buffers with
        // no wait and without end.
        m_bufferFrames = std::max<std::uint32_t>(bufferFrames, 1);
        m_tap = std::move(tap);
        // The tap mutex is taken before the state's. Other methods here hold one at a time;
        // nesting them the other way round could deadlock.
        std::lock_guard stateLock(m_state->mutex);
        m_state->lastBufferFrames = m_bufferFrames;
    }

    void removeTap() override
    {
        // Taps run under this mutex, so this waits for one in progress, and none runs afterwards.
        // For the same reason a tap must not call removeTap() itself.
        std::lock_guard lock(m_tapMutex);
        m_tap = nullptr;
    }

    void drainTap() override
    {
        std::size_t frames = 0;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_running)
                return;
            const double elapsed = std::chrono::duration<double>(m_state->clock.now() - m_bufferStart).count();
            // At 48,000 Hz, 10 ms gives 480 frames. The small addition keeps a product that lands
            // just under 480 from being cut to 479.
            const auto captured = static_cast<std::size_t>(elapsed * m_format.sampleRate + 1e-6);
            // Limited to one buffer and to what is left of the recording, so the tap is not given
            // samples past the end.
            frames = std::min({captured, static_cast<std::size_t>(m_bufferFrames), totalFrames() - m_position});
        }
        if (frames == 0)
            return;
        std::lock_guard lock(m_tapMutex);
        const float *data = m_samples->data() + m_position * static_cast<std::size_t>(m_format.channelCount);
        // The position moves on even without a tap: those frames are lost, as they would be on a
        // device.
        m_position += frames;
        if (m_tap)
            m_tap(PcmBufferView::interleaved(m_format, data, static_cast<std::uint32_t>(frames)));
    }

    void setConfigurationChangeHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->configurationHandlers[m_id] = std::move(handler);
    }

    Result<void, std::string> start() override
    {
        {
            std::unique_lock lock(m_state->mutex);
            if (m_state->holding) {
                ++m_state->heldStarts;
                m_state->changed.notify_all();
                // Blocks the calling thread until releaseStarts() or the backend's destruction.
                // The failure is looked up only afterwards, so failNextStart() still works on a
                // start that is being held.
                m_state->changed.wait(lock, [&] { return !m_state->holding || m_state->shuttingDown; });
                --m_state->heldStarts;
            }
            if (auto failure = std::exchange(m_state->startFailure, std::nullopt))
                return fail(*failure);
            ++m_state->running;
            m_running = true;
        }
        // Called after the block because it locks the state's mutex itself.
        scheduleNext();
        return {};
    }

    void stop() override
    {
        std::lock_guard lock(m_state->mutex);
        // Done before the running check, so an engine that was never started also drops its
        // handler.
        m_state->configurationHandlers.erase(m_id);
        if (!m_running)
            return;
        // A delivery that the cancel comes too late for sees this flag and returns. The check
        // above keeps a second stop() from lowering the count again.
        m_running = false;
        --m_state->running;
        if (m_timer != async::kNoTimer)
            m_state->clock.cancel(m_timer);
        m_timer = async::kNoTimer;
    }

private:
    std::size_t totalFrames() const
    {
        // An incomplete last frame is dropped: 5 stereo samples make 2 frames. Zero channels count
        // as an empty recording instead of dividing by zero.
        return m_format.channelCount > 0 ? m_samples->size() / static_cast<std::size_t>(m_format.channelCount) : 0;
    }

    // With 2,500 frames and buffers of 1,024 at 48,000 Hz, two buffers go out about 21.3 ms apart
    // and 452 frames remain for drainTap().
    void scheduleNext()
    {
        std::lock_guard lock(m_state->mutex);
        // Set before the early return because drainTap() measures the remaining tail from this
        // moment.
        m_bufferStart = m_state->clock.now();
        // Whole buffers only, as a device delivers them: the end of the
        // recording that fills no whole buffer waits for drainTap().
        if (!m_running || totalFrames() - m_position < m_bufferFrames)
            return;
        const std::size_t frames = m_bufferFrames;
        const auto due = std::chrono::duration_cast<async::Duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / m_format.sampleRate));
        // Scheduled with the state's mutex held, so the clock must not run the callback from
        // inside schedule(): deliver() takes the same mutex. The frame count is captured because
        // installTap() may change the buffer size before the timer fires.
        m_timer = m_state->clock.schedule(due, [this, frames] { deliver(frames); });
    }

    void deliver(std::size_t frames)
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_timer = async::kNoTimer;
            if (!m_running)
                return;
        }
        {
            std::lock_guard lock(m_tapMutex);
            const float *data = m_samples->data() + m_position * static_cast<std::size_t>(m_format.channelCount);
            m_position += frames;
            if (m_tap)
                m_tap(PcmBufferView::interleaved(m_format, data, static_cast<std::uint32_t>(frames)));
        }
        // Keeps the chain going, with or without a tap, until the engine stops or no whole buffer
        // is left.
        scheduleNext();
    }

    std::shared_ptr<FakeAudioCaptureBackend::State> m_state;
    std::uint64_t m_id;
    PcmFormat m_format;
    std::shared_ptr<const std::vector<float>> m_samples;
    std::mutex m_tapMutex;
    TapBlock m_tap;
    std::uint32_t m_bufferFrames = 1024;
    std::size_t m_position = 0;
    bool m_running = false;              // under the state's mutex
    async::TimerId m_timer = async::kNoTimer; // under the state's mutex
    async::MonotonicTime m_bufferStart{};     // when the buffer now filling began; under the state's mutex
};

} // namespace

FakeAudioCaptureBackend::FakeAudioCaptureBackend(async::Clock &clock) : m_state(std::make_shared<State>(clock)) {}

FakeAudioCaptureBackend::~FakeAudioCaptureBackend()
{
    std::lock_guard lock(m_state->mutex);
    // Without this, a start() held on another thread would wait on. That engine's own reference
    // keeps the state alive while it wakes.
    m_state->shuttingDown = true;
    m_state->changed.notify_all();
}

void FakeAudioCaptureBackend::setRecording(PcmFormat format, std::vector<float> interleaved)
{
    // Whatever the caller set, engines read the samples as interleaved floats, so the format has
    // to say so.
    format.sampleFormat = PcmSampleFormat::float32;
    format.interleaved = true;
    std::lock_guard lock(m_state->mutex);
    m_state->format = format;
    m_state->samples = std::make_shared<std::vector<float>>(std::move(interleaved));
}

Result<void, std::string> FakeAudioCaptureBackend::loadRecording(const std::filesystem::path &file)
{
    SF_INFO info{};
    SNDFILE *sf = sf_open(file.c_str(), SFM_READ, &info);
    if (!sf)
        return fail(std::string(sf_strerror(nullptr)));
    // libsndfile counts frames here, not samples: 1,000 stereo frames need 2,000 floats.
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(sf, samples.data(), info.frames);
    sf_close(sf);
    // A read that returns fewer frames than the header promised would otherwise leave silence at
    // the end.
    samples.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
    setRecording(PcmFormat{static_cast<double>(info.samplerate), info.channels, PcmSampleFormat::float32, true},
                 std::move(samples));
    return {};
}

// Changes the device without telling observers; changeDefaultInput() also calls them.
void FakeAudioCaptureBackend::setDefaultInput(std::optional<AudioInputDeviceSnapshot> device)
{
    std::lock_guard lock(m_state->mutex);
    m_state->defaultInput = std::move(device);
}

void FakeAudioCaptureBackend::changeDefaultInput(std::optional<AudioInputDeviceSnapshot> device)
{
    // Listeners are copied and called without the lock, so they may query the backend or drop
    // their observation.
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->defaultInput = std::move(device);
        for (auto &[id, listener] : m_state->observers)
            listeners.push_back(listener);
    }
    for (auto &listener : listeners)
        listener();
}

void FakeAudioCaptureBackend::triggerConfigurationChange()
{
    // Copied for the same reason: a handler may stop its engine, which erases it from this map.
    // Empty handlers are skipped because calling one would throw.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_state->mutex);
        for (auto &[id, handler] : m_state->configurationHandlers)
            if (handler)
                handlers.push_back(handler);
    }
    for (auto &handler : handlers)
        handler();
}

void FakeAudioCaptureBackend::setMicrophoneAccess(MicrophoneAccess access)
{
    std::lock_guard lock(m_state->mutex);
    m_state->access = access;
}

void FakeAudioCaptureBackend::failNextMakeEngine(std::string message)
{
    std::lock_guard lock(m_state->mutex);
    m_state->makeFailure = std::move(message);
}

void FakeAudioCaptureBackend::failNextStart(std::string message)
{
    std::lock_guard lock(m_state->mutex);
    m_state->startFailure = std::move(message);
}

// Stays in force until set back, unlike the one-time failures above.
void FakeAudioCaptureBackend::setObservationFails(bool fails)
{
    std::lock_guard lock(m_state->mutex);
    m_state->observationFails = fails;
}

void FakeAudioCaptureBackend::holdStarts()
{
    std::lock_guard lock(m_state->mutex);
    m_state->holding = true;
}

void FakeAudioCaptureBackend::releaseStarts()
{
    std::lock_guard lock(m_state->mutex);
    m_state->holding = false;
    // Held starts and held probes wait on the same condition, so all are woken and each checks its
    // own flag again.
    m_state->changed.notify_all();
}

int FakeAudioCaptureBackend::heldStarts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->heldStarts;
}

int FakeAudioCaptureBackend::enginesMade() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->enginesMade;
}

int FakeAudioCaptureBackend::runningEngines() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

int FakeAudioCaptureBackend::probes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->probes;
}

int FakeAudioCaptureBackend::activeObservations() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->observers.size());
}

// Gives the size after the minimum of one was applied, from the latest installTap() on any engine,
// or 0 before the first.
std::uint32_t FakeAudioCaptureBackend::lastTapBufferFrames() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastBufferFrames;
}

std::optional<AudioDeviceId> FakeAudioCaptureBackend::defaultInputDevice()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->defaultInput)
        return std::nullopt;
    // A device without a uid still needs an id, so it gets a fixed one.
    return m_state->defaultInput->uid.value_or("fake-device");
}

// The id is ignored: the answer describes the current default, or an unknown device with zero rate
// and channels if there is none.
AudioInputDeviceSnapshot FakeAudioCaptureBackend::describeInputDevice(const AudioDeviceId &)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->defaultInput)
        return *m_state->defaultInput;
    return AudioInputDeviceSnapshot(AudioInputDeviceSnapshot::kUnknownName, std::nullopt, 0, 0);
}

// A null result means that observing failed. Otherwise the caller must keep the returned object
// for as long as it wants to be called.
std::unique_ptr<AudioDeviceObservation> FakeAudioCaptureBackend::observeInputDevices(std::function<void()> onChange)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->observationFails)
        return nullptr;
    const std::uint64_t id = m_state->nextObserver++;
    m_state->observers[id] = std::move(onChange);
    return std::make_unique<FakeObservation>(m_state, id);
}

MicrophoneAccess FakeAudioCaptureBackend::probeMicrophoneAccess()
{
    std::unique_lock lock(m_state->mutex);
    // Counted before any hold, so probes() includes those still blocked.
    ++m_state->probes;
    if (m_state->holdingProbes) {
        ++m_state->heldProbes;
        m_state->changed.wait(lock, [&] { return !m_state->holdingProbes || m_state->shuttingDown; });
        --m_state->heldProbes;
    }
    // Read after the hold, so access changed while a probe was blocked decides its answer.
    return m_state->access;
}

void FakeAudioCaptureBackend::holdProbes()
{
    std::lock_guard lock(m_state->mutex);
    m_state->holdingProbes = true;
}

void FakeAudioCaptureBackend::releaseProbes()
{
    std::lock_guard lock(m_state->mutex);
    m_state->holdingProbes = false;
    m_state->changed.notify_all();
}

int FakeAudioCaptureBackend::heldProbes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->heldProbes;
}

Result<std::unique_ptr<AudioCaptureEngine>, std::string> FakeAudioCaptureBackend::makeEngine()
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (auto failure = std::exchange(m_state->makeFailure, std::nullopt))
            return fail(*failure);
        // Failed attempts are not counted, and the count doubles as the engine's id, so ids start
        // at 1 and do not repeat.
        id = static_cast<std::uint64_t>(++m_state->enginesMade);
    }
    // Built after the lock is released, because the engine's constructor takes the same mutex.
    return std::unique_ptr<AudioCaptureEngine>(std::make_unique<FakeEngine>(m_state, id));
}

} // namespace quillo::audio::fakes
