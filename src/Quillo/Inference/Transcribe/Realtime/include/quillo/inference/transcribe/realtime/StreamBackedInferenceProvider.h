#pragma once
// A recogniser that serves a part stream which already exists: whatever audio
// it is given, transcribe() hands out the prepared stream (once; later calls
// get a stream that fails with "Transcription failed: The recognition stream
// was already taken"). Always available.
#include <optional>
#include <string>

#include "quillo/core/InferenceProvider.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::inference::transcribe::realtime {

class StreamBackedInferenceProvider final : public core::InferenceProvider {
public:
    StreamBackedInferenceProvider(std::string identifier, core::TranscriptionPartStream stream);

    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override;
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;

private:
    std::string m_identifier;
    std::optional<core::TranscriptionPartStream> m_stream;
};

} // namespace quillo::inference::transcribe::realtime
