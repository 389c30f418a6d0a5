#include "quillo/core/CaptureAudioChunks.h"

#include <QPointer>

#include <memory>
#include <string>

#include "quillo/async/MainThread.h"
#include "quillo/core/Logger.h"

namespace quillo::core {

AudioChunkStream captureAudioChunks(audio::PcmChunkStream capture, Logger *logger)
{
    auto [audio, stream] = makeAudioChunkStream();
    using Relay = audio::PcmChunkStream::Relay;
    // Chunks pass on the capture thread itself, so no event loop stands between
    // the microphone and the recogniser. The recogniser's stream owns the
    // relay: when that stream ends, its termination handler stops it.
    auto relay = std::make_shared<Relay>();
    *relay = capture.relay([audio = audio](QByteArray chunk) { audio.send(std::move(chunk)); },
                           [audio = audio, logger = QPointer<Logger>(logger)](std::optional<async::Error> error) {
                               audio.finish(); // a no-op when the recogniser ended the stream
                               if (!error || !logger)
                                   return;
                               // The end may arrive on the capture thread; the log is the main thread's.
                               std::string line = "Audio capture stream failed: " + error->description + " (" +
                                                  error->domain + ", code " + std::to_string(error->code) + ")";
                               async::postToMainThread([logger, line = std::move(line)] {
                                   if (logger)
                                       logger->log(line);
                               });
                           });
    audio.onTermination([relay](async::Termination) { relay->stop(); });
    return std::move(stream);
}

} // namespace quillo::core
