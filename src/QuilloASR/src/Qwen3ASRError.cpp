/*
 * Turns recogniser errors into readable text, joining a fixed phrase for the kind with the error's
 * own message, and wraps exceptions from tensor code in the same error type.
 */
#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/asr/TensorGuard.h"

namespace quillo::asr {

std::string_view describe(Qwen3ASRErrorKind kind)
{
    switch (kind) {
    case Qwen3ASRErrorKind::AudioLoadFailed:
        return "Audio load failed";
    case Qwen3ASRErrorKind::ModelLoadFailed:
        return "Model load failed";
    case Qwen3ASRErrorKind::TokenizerLoadFailed:
        return "Tokenizer load failed";
    case Qwen3ASRErrorKind::GenerationFailed:
        return "Generation failed";
    case Qwen3ASRErrorKind::FileOpenFailed:
        return "The file could not be opened.";
    case Qwen3ASRErrorKind::FileReadFailed:
        return "The file could not be read.";
    case Qwen3ASRErrorKind::ConfigInvalid:
        return "The model configuration is not valid.";
    case Qwen3ASRErrorKind::WeightsMismatch:
        return "The model weights do not match the model.";
    case Qwen3ASRErrorKind::TensorFailure:
        return "The tensor library reported a failure.";
    case Qwen3ASRErrorKind::Cancelled:
        return "The recognition was cancelled.";
    }
    // Reached only when kind holds a value outside the cases above. The switch has no default
    // label, so a compiler can warn when a new kind is left out.
    return "Unknown recogniser error.";
}

std::string Qwen3ASRError::description() const
{
    // The first four kinds print the colon even when the message is empty; the others break out to
    // the bracketed form below, which appears only with a message.
    switch (kind) {
    case Qwen3ASRErrorKind::AudioLoadFailed:
    case Qwen3ASRErrorKind::ModelLoadFailed:
    case Qwen3ASRErrorKind::TokenizerLoadFailed:
    case Qwen3ASRErrorKind::GenerationFailed:
        return std::string(describe(kind)) + ": " + message;
    case Qwen3ASRErrorKind::FileOpenFailed:
    case Qwen3ASRErrorKind::FileReadFailed:
    case Qwen3ASRErrorKind::ConfigInvalid:
    case Qwen3ASRErrorKind::WeightsMismatch:
    case Qwen3ASRErrorKind::TensorFailure:
    case Qwen3ASRErrorKind::Cancelled:
        break;
    }
    std::string text(describe(kind));
    if (!message.empty())
        text += " (" + message + ")";
    return text;
}

Qwen3ASRError tensorFailure(const std::exception &e)
{
    std::string what = e.what();
    // Only the first line is kept, so a multi-line exception text still gives a one-line message.
    if (auto newline = what.find('\n'); newline != std::string::npos)
        what.resize(newline);
    return {Qwen3ASRErrorKind::TensorFailure, what};
}

} // namespace quillo::asr
