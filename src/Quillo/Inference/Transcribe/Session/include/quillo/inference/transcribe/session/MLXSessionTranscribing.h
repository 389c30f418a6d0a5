#pragma once
// What the on-device session transport needs of its recogniser: one batch
// transcription of the whole buffered audio.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/bridge/TranscriptionResult.h"

namespace quillo::inference::transcribe::session {

class MLXSessionTranscribing {
public:
    virtual ~MLXSessionTranscribing() = default;

    // Fails with `cancelled` when `cancel` fires first.
    virtual QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribePCM16(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                    async::CancellationToken cancel) = 0;
};

} // namespace quillo::inference::transcribe::session
