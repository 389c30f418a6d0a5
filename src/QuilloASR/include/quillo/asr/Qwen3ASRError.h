#pragma once
// The errors of the on-device recogniser. Every public operation of the module
// returns them in a Result; exceptions of the tensor code are caught at the
// module's edge and come back as `TensorFailure`. No Qt here.
#include <string>
#include <string_view>

namespace quillo::asr {

enum class Qwen3ASRErrorKind {
    AudioLoadFailed,     // decoding or converting an audio file or sample array
    ModelLoadFailed,     // weights file missing, unreadable or malformed
    TokenizerLoadFailed, // tokenizer files missing or malformed
    GenerationFailed,    // decoding of a transcript
    FileOpenFailed,      // a file could not be opened (path and system message in `message`)
    FileReadFailed,      // a file could be opened but not read
    ConfigInvalid,       // config.json is not valid JSON, lacks a key or holds a value out of range
    WeightsMismatch,     // the weights name a parameter the model lacks, or have another shape
    TensorFailure,       // the tensor library reported a failure
    Cancelled,           // the caller cancelled the work (no partial result)
};

// One fixed English sentence per kind.
std::string_view describe(Qwen3ASRErrorKind kind);

struct Qwen3ASRError {
    Qwen3ASRErrorKind kind = Qwen3ASRErrorKind::TensorFailure;
    std::string message; // context: what failed, which key, which path

    // The text shown in logs: the first four kinds read "<Prefix>: <message>"
    // ("Audio load failed: ..."), the others "<fixed sentence> (<message>)".
    std::string description() const;

    friend bool operator==(const Qwen3ASRError &, const Qwen3ASRError &) = default;
};

} // namespace quillo::asr
