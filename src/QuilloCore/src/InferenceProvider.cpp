/*
 * Builds whole-result transcription on top of the provider's streaming transcribe call.
 * transcribeFile reads the file on a worker, derives the format from its name and passes the bytes
 * to transcribeData, which wraps them as a one-chunk stream and waits for the complete result.
 * Read failures and inference failures travel back in one error variant, which describe turns into
 * text.
 */
#include "quillo/core/InferenceProvider.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace quillo::core {

std::string describe(const FileTranscriptionError &error)
{
    return std::visit([](const auto &e) { return e.describe(); }, error);
}

QCoro::Task<Result<TranscriptionResult, InferenceError>>
InferenceProvider::transcribeData(QByteArray data, AudioFormat format, TranscriptionOptions options, async::CancellationToken cancel)
{
    auto parts = transcribe(singleChunkAudioStream(std::move(data)), format, std::move(options));
    for (;;) {
        auto item = co_await parts.next(cancel);
        if (item.hasValue()) {
            if (auto *result = item->completeResult())
                co_return std::move(*result); // `parts` goes out of scope: the producer is cancelled
            // A partial result is skipped; the loop goes on until a complete one, an error or the
            // end of the stream.
            continue;
        }
        if (item.isError())
            co_return fail(item.error());
        // The stream ended without an error or a complete result. The token tells a cancelled wait
        // from a provider that finished early.
        if (cancel.isCancelled())
            co_return fail(InferenceError::cancelled());
        co_return fail(InferenceError::transcriptionFailed("No complete result received"));
    }
}

// "memo.wav" gives "wav". A missing or unrecognised extension falls back to wav, so this step does
// not fail.
AudioFormat InferenceProvider::formatForFile(const std::filesystem::path &file)
{
    auto extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1); // the leading dot
    const auto encoding = audioEncodingFromRawValue(extension).value_or(AudioEncoding::wav);
    return AudioFormat{16000, 1, encoding};
}

QCoro::Task<Result<TranscriptionResult, FileTranscriptionError>>
InferenceProvider::transcribeFile(std::filesystem::path file, TranscriptionOptions options, async::CancellationToken cancel)
{
    // A recording can be long: it is read on a worker, never on the caller's
    // (the main) thread. The future is named first (GCC 12 and temporaries in
    // a co_await).
    auto reading = QtConcurrent::run([file] { return files::readFile(file); });
    auto bytes = co_await reading;
    // Cancelling does not interrupt the read; it takes effect here, and takes precedence over a
    // read error.
    if (cancel.isCancelled())
        co_return fail(FileTranscriptionError(InferenceError::cancelled()));
    if (!bytes)
        co_return fail(FileTranscriptionError(std::move(bytes.error())));
    auto data = QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
    bytes->clear();
    auto result = co_await transcribeData(std::move(data), formatForFile(file), std::move(options), std::move(cancel));
    if (!result)
        co_return fail(FileTranscriptionError(std::move(result.error())));
    co_return std::move(*result);
}

} // namespace quillo::core
