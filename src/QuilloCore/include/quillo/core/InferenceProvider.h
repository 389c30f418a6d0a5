#pragma once
// The interface behind which every recogniser sits. One streaming call,
// transcribe(), returns at once; the recognition runs in the returned stream's
// producer while the caller reads it, and dropping the stream cancels it.
// transcribeData() and transcribeFile() are derived from it for whole
// recordings. Implementations live on the thread that calls them (normally
// the main thread); the object must outlive the coroutines it returns.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <string>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/bridge/TranscriptionResult.h"
#include "quillo/core/AudioChunkStream.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::core {

// transcribeFile() fails with the file system's error before any recognition,
// or with the recognition's error.
using FileTranscriptionError = std::variant<files::FileError, InferenceError>;
std::string describe(const FileTranscriptionError &error);

class InferenceProvider {
public:
    virtual ~InferenceProvider() = default;

    // "local-mlx", "realtime-openai", ... Logs, metrics, policies and fallbacks
    // key on it; one that begins with "realtime-" gets even recordings as a stream.
    virtual std::string identifier() const = 0;

    // Whether the provider can transcribe now.
    virtual QCoro::Task<bool> isAvailable() = 0;

    // Starts one recognition of `audio` (chunks in `format`).
    virtual TranscriptionPartStream transcribe(AudioChunkStream audio, AudioFormat format, TranscriptionOptions options) = 0;

    // The whole audio in one buffer. Returns the result of the first `complete`
    // part, after which the stream is dropped (later parts are never read);
    // fails with transcriptionFailed("No complete result received") when the
    // stream ends without one, with the stream's error unchanged, or with
    // `cancelled` when `cancel` fires first.
    QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribeData(QByteArray data, AudioFormat format, TranscriptionOptions options, async::CancellationToken cancel = {});

    // A recorded file, read whole into memory and described as 16000 Hz mono
    // in the encoding named by its extension (exact match of a raw value, else
    // wav); the file's own header is not read.
    QCoro::Task<Result<TranscriptionResult, FileTranscriptionError>>
    transcribeFile(std::filesystem::path file, TranscriptionOptions options, async::CancellationToken cancel = {});

    // The format transcribeFile() describes a file with.
    static AudioFormat formatForFile(const std::filesystem::path &file);
};

} // namespace quillo::core
