#include "quillo/audio/QtAudioCaptureBackend.h"

#include "quillo/audio/DefaultSourceCache.h"
#include "quillo/audio/PreferredAudioInput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace quillo::audio {
namespace {

// Float at the device's preferred rate and channel count when the device takes
// it (so the energy gate can measure it), else the preferred format itself.
QAudioFormat captureFormat(const QAudioDevice &device)
{
    QAudioFormat format = device.preferredFormat();
    if (format.sampleRate() <= 0)
        format.setSampleRate(48'000);
    if (format.channelCount() <= 0)
        format.setChannelCount(1);
    QAudioFormat asFloat = format;
    asFloat.setSampleFormat(QAudioFormat::Float);
    if (device.isFormatSupported(asFloat))
        return asFloat;
    QAudioFormat as16 = format;
    as16.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(as16))
        return as16;
    return format;
}

PcmFormat toPcmFormat(const QAudioFormat &format)
{
    PcmFormat pcm{static_cast<double>(format.sampleRate()), format.channelCount(), PcmSampleFormat::float32, true};
    switch (format.sampleFormat()) {
    case QAudioFormat::Int16:
        pcm.sampleFormat = PcmSampleFormat::int16;
        break;
    case QAudioFormat::Int32:
        pcm.sampleFormat = PcmSampleFormat::int32;
        break;
    default:
        pcm.sampleFormat = PcmSampleFormat::float32;
        break;
    }
    return pcm;
}

std::string describeError(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return "no error";
    case QAudio::OpenError:
        return "the audio input could not be opened";
    case QAudio::IOError:
        return "the audio input failed while reading";
    case QAudio::UnderrunError:
        return "the audio input ran out of data";
    case QAudio::FatalError:
        return "the audio system is not available";
    }
    return "unknown audio error";
}

QAudioDevice findInput(const AudioDeviceId &id)
{
    for (const auto &device : QMediaDevices::audioInputs())
        if (device.id().toStdString() == id)
            return device;
    return {};
}

using CaptureClock = std::chrono::steady_clock;

// The longest a stop that keeps the audio waits for the sound server to hand
// over what it still holds.
constexpr std::chrono::milliseconds kDrainBound{150};

// Receives the source's bytes on the capture thread and hands the tap whole
// buffers of the requested frame count.
//
// The source delivers in whole periods, so at a stop the sound server still
// holds the last tens of milliseconds. The device keeps the pipeline's
// shortest delay seen (as the frames delivered ahead of the clock since the
// start) and, once asked to drain, waits for the frames up to the stop
// instant before it hands over the buffer still filling.
class TapDevice final : public QIODevice {
public:
    TapDevice(PcmFormat format, std::uint32_t frames, AudioCaptureEngine::TapBlock tap)
        : m_format(format), m_frames(frames), m_tap(std::move(tap)), m_opened(CaptureClock::now())
    {
        m_frameBytes = bytesPerSample(format.sampleFormat) * static_cast<std::size_t>(format.channelCount);
        m_pending.reserve(m_frameBytes * m_frames);
    }

    void removeTap()
    {
        std::lock_guard lock(m_mutex);
        m_tap = nullptr;
    }

    // Calls `done` once every frame captured up to `stopAt` has reached the
    // tap (the buffer still filling as a shorter last one), or at
    // finishDrain(), whichever comes first.
    void beginDrain(CaptureClock::time_point stopAt, std::function<void()> done)
    {
        std::lock_guard lock(m_mutex);
        const double ahead = m_delivered > 0 ? m_bestAhead : 0.0;
        const double target = ahead + framesSinceOpened(stopAt);
        m_drainTarget = target > 0 ? static_cast<std::uint64_t>(target) : 0;
        m_drained = std::move(done);
        if (m_delivered >= m_drainTarget)
            finishDrainLocked();
    }

    void finishDrain()
    {
        std::lock_guard lock(m_mutex);
        if (m_drained)
            finishDrainLocked();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        std::lock_guard lock(m_mutex);
        const std::size_t bufferBytes = m_frameBytes * m_frames;
        const char *cursor = data;
        std::size_t left = static_cast<std::size_t>(length);
        while (left > 0) {
            const std::size_t take = std::min(left, bufferBytes - m_pending.size());
            m_pending.insert(m_pending.end(), cursor, cursor + take);
            cursor += take;
            left -= take;
            if (m_pending.size() == bufferBytes) {
                if (m_tap)
                    m_tap(PcmBufferView::interleaved(m_format, m_pending.data(), m_frames));
                m_pending.clear();
            }
        }
        m_delivered += static_cast<std::uint64_t>(length) / m_frameBytes;
        const double ahead = static_cast<double>(m_delivered) - framesSinceOpened(CaptureClock::now());
        m_bestAhead = std::max(m_bestAhead, ahead);
        if (m_drained && m_delivered >= m_drainTarget)
            finishDrainLocked();
        return length;
    }

private:
    double framesSinceOpened(CaptureClock::time_point at) const
    {
        return std::chrono::duration<double>(at - m_opened).count() * m_format.sampleRate;
    }

    // The frames of the buffer still filling go out as a shorter last buffer.
    void finishDrainLocked()
    {
        const auto frames = static_cast<std::uint32_t>(m_pending.size() / m_frameBytes);
        if (frames > 0 && m_tap)
            m_tap(PcmBufferView::interleaved(m_format, m_pending.data(), frames));
        m_pending.clear();
        std::exchange(m_drained, nullptr)();
    }

    std::mutex m_mutex;
    PcmFormat m_format;
    std::uint32_t m_frames;
    std::size_t m_frameBytes;
    AudioCaptureEngine::TapBlock m_tap;
    std::vector<char> m_pending;
    CaptureClock::time_point m_opened;
    std::uint64_t m_delivered = 0; // frames written by the source since the start
    double m_bestAhead = std::numeric_limits<double>::lowest(); // most frames delivered ahead of the clock
    std::uint64_t m_drainTarget = 0;
    std::function<void()> m_drained; // set while a drain waits
};

class QtCaptureEngine final : public AudioCaptureEngine {
public:
    explicit QtCaptureEngine(QAudioDevice device)
        : m_device(std::move(device)), m_format(captureFormat(m_device)), m_pcm(toPcmFormat(m_format))
    {
    }
    ~QtCaptureEngine() override { stop(); }

    PcmFormat inputFormat() const override { return m_pcm; }

    void installTap(std::uint32_t bufferFrames, TapBlock tap) override
    {
        m_bufferFrames = std::max<std::uint32_t>(bufferFrames, 1);
        m_tap = std::move(tap);
    }

    void drainTap() override
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread)
            return;
        // The audio up to now, still in the sound server and in the buffer
        // filling, goes to the tap: the source keeps delivering on the
        // capture thread until it has reached this instant, or the bound
        // passes.
        const auto stopAt = CaptureClock::now();
        std::promise<void> drained;
        auto finished = drained.get_future();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, stopAt, &drained] {
                if (!m_sink) {
                    drained.set_value();
                    return;
                }
                m_sink->beginDrain(stopAt, [&drained] { drained.set_value(); });
                QTimer::singleShot(kDrainBound, m_context.get(), [this] {
                    if (m_sink)
                        m_sink->finishDrain();
                });
            },
            Qt::QueuedConnection);
        finished.wait();
    }

    void removeTap() override
    {
        std::lock_guard lock(m_mutex);
        m_tap = nullptr;
        if (m_sink)
            m_sink->removeTap();
    }

    void setConfigurationChangeHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(m_handlerMutex);
        m_onChange = std::move(handler);
    }

    Result<void, std::string> start() override
    {
        std::lock_guard lock(m_mutex);
        if (m_thread)
            return {};
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("quillo.audio.capture"));
        m_context = std::make_unique<QObject>();
        m_context->moveToThread(m_thread.get());
        m_thread->start();
        std::string failure;
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, &failure] {
                m_sink = std::make_unique<TapDevice>(m_pcm, m_bufferFrames, m_tap);
                m_sink->open(QIODevice::WriteOnly);
                m_source = std::make_unique<QAudioSource>(m_device, m_format);
                // Two tap buffers: the server holds back about as much as the
                // source's buffer, and a stop waits for it.
                m_source->setBufferSize(static_cast<qsizetype>(m_format.bytesForFrames(m_bufferFrames) * 2));
                QObject::connect(m_source.get(), &QAudioSource::stateChanged, m_context.get(),
                                 [this](QAudio::State state) {
                                     if (state == QAudio::StoppedState && m_source &&
                                         m_source->error() != QAudio::NoError)
                                         reportChange();
                                 });
                m_source->start(m_sink.get());
                if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState)
                    failure = describeError(m_source->error() == QAudio::NoError ? QAudio::OpenError
                                                                                 : m_source->error());
            },
            Qt::BlockingQueuedConnection);
        if (!failure.empty()) {
            shutDownLocked();
            return fail(failure);
        }
        return {};
    }

    void stop() override
    {
        std::lock_guard lock(m_mutex);
        shutDownLocked();
    }

private:
    void reportChange()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_handlerMutex);
            handler = m_onChange;
        }
        if (handler)
            handler();
    }

    void shutDownLocked()
    {
        if (!m_thread)
            return;
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                if (m_source) {
                    QObject::disconnect(m_source.get(), nullptr, m_context.get(), nullptr);
                    m_source->stop();
                }
                m_source.reset();
                m_sink.reset();
                m_context.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        m_thread.reset();
    }

    QAudioDevice m_device;
    QAudioFormat m_format;
    PcmFormat m_pcm;
    std::uint32_t m_bufferFrames = 1024;
    TapBlock m_tap;
    std::mutex m_mutex;        // start, stop, tap removal
    std::mutex m_handlerMutex; // the change handler, read on the capture thread
    std::function<void()> m_onChange;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;     // lives on the capture thread
    std::unique_ptr<TapDevice> m_sink;      // capture thread
    std::unique_ptr<QAudioSource> m_source; // capture thread
};

class QtObservation final : public AudioDeviceObservation {
public:
    explicit QtObservation(QMetaObject::Connection connection) : m_connection(connection) {}
    ~QtObservation() override { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

} // namespace

QtAudioCaptureBackend::QtAudioCaptureBackend() : m_devices(std::make_unique<QMediaDevices>()) {}

QtAudioCaptureBackend::~QtAudioCaptureBackend() = default;

std::optional<AudioDeviceId> QtAudioCaptureBackend::defaultInputDevice()
{
    // The server's last answer: this runs on the main thread.
    const QAudioDevice device = preferredAudioInput(DefaultSourceCache::shared().current());
    if (device.isNull())
        return std::nullopt;
    return device.id().toStdString();
}

AudioInputDeviceSnapshot QtAudioCaptureBackend::describeInputDevice(const AudioDeviceId &id)
{
    const QAudioDevice device = findInput(id);
    if (device.isNull())
        return AudioInputDeviceSnapshot(AudioInputDeviceSnapshot::kUnknownName, std::nullopt, 0, 0);
    const QString name = device.description();
    return AudioInputDeviceSnapshot(name.isEmpty() ? AudioInputDeviceSnapshot::kUnknownName : name.toStdString(),
                                    device.id().toStdString(), device.preferredFormat().sampleRate(),
                                    std::max(device.maximumChannelCount(), 0));
}

std::unique_ptr<AudioDeviceObservation> QtAudioCaptureBackend::observeInputDevices(std::function<void()> onChange)
{
    auto connection = QObject::connect(m_devices.get(), &QMediaDevices::audioInputsChanged, m_devices.get(),
                                       [onChange = std::move(onChange)] { onChange(); });
    if (!connection)
        return nullptr;
    return std::make_unique<QtObservation>(connection);
}

MicrophoneAccess QtAudioCaptureBackend::probeMicrophoneAccess() { return m_serverProbe.probe(); }

Result<std::unique_ptr<AudioCaptureEngine>, std::string> QtAudioCaptureBackend::makeEngine()
{
    // The engine is made on a worker: ask the server now, so the recording
    // starts on the microphone the user chose (see PreferredAudioInput.h).
    const QAudioDevice device = preferredAudioInput(DefaultSourceCache::shared().lookupNow());
    if (device.isNull())
        return fail(std::string("No audio input device is available."));
    return std::unique_ptr<AudioCaptureEngine>(std::make_unique<QtCaptureEngine>(device));
}

} // namespace quillo::audio
