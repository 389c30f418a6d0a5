#pragma once
// Hands the recorder's live stream to a recogniser. The recorder's stream can
// fail (its error says why the capture broke off); a recogniser's audio cannot,
// it only ends. So the chunks are forwarded unchanged and in order, the
// capture's end ends the audio, and a capture error ends it too, after the
// chunks that came before it, and is logged once as
//   "Audio capture stream failed: <description> (<domain>, code <code>)".
// When the recogniser stops reading (drops its stream or stops through its
// token), the capture stream is dropped, which tells the recorder's side.
// The chunks pass on the thread that captures them, with no event loop in
// between; the log line is written on the main thread. `logger` may be null.
#include "quillo/audio/PcmChunkStream.h"
#include "quillo/core/AudioChunkStream.h"

namespace quillo::core {

class Logger;

AudioChunkStream captureAudioChunks(audio::PcmChunkStream capture, Logger *logger);

} // namespace quillo::core
