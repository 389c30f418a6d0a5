#pragma once
// The audio front end's constants and its host-side pieces: reading a file into
// 16 kHz mono float samples, the analysis window and the mel filter matrix.
// Pure functions, safe from any thread. No Qt here; the tensor
// half (the log-mel spectrogram) is in LogMelSpectrogram.h.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

namespace Qwen3ASRAudio {
inline constexpr int sampleRate = 16000; // samples per second handed to the model
inline constexpr int nFft = 400;         // FFT and window length (25 ms)
inline constexpr int hopLength = 160;    // frame step (10 ms)
inline constexpr int nMels = 128;        // mel bands
inline constexpr int chunkLength = 30;   // seconds of a full-length chunk
inline constexpr int nSamples = chunkLength * sampleRate;
inline constexpr int nFrames = nSamples / hopLength;
inline constexpr int nBins = nFft / 2 + 1; // 201 spectrum bins

// The symmetric Hann window of nFft values (divisor nFft - 1), made once.
const std::vector<float> &hannWindow();
// computeMelFilters(16000, 400, 128, 0, 8000), made once: nMels rows of nBins, row-major.
const std::vector<float> &melFilterbank();
} // namespace Qwen3ASRAudio

// Reads a whole audio file (any format libsndfile decodes) into mono samples at
// 16 kHz: channels are averaged, and a file whose rate differs from 16000 Hz by
// more than 1 Hz is resampled. Samples keep the file's range (integer formats
// read as -1 ... 1). Fails with FileOpenFailed / FileReadFailed for file
// problems and AudioLoadFailed for conversion problems.
Result<std::vector<float>, Qwen3ASRError> loadAudio(const std::filesystem::path &path);

// Slaney-scale mel filters with area normalisation, computed in 32-bit floats:
// nMels rows of nFft / 2 + 1 weights, row-major. fMax absent means sampleRate / 2.
std::vector<float> computeMelFilters(int sampleRate, int nFft, int nMels, float fMin, std::optional<float> fMax);

// The samples cut to `length`, or followed by zeros up to it.
std::vector<float> padOrTrim(std::span<const float> samples, std::size_t length);

namespace detail {
// Reflection of `padding` samples at each end without repeating the edge
// sample; shorter signals are reflected back and forth (see the .cpp).
std::vector<float> reflectPad(std::span<const float> x, std::size_t padding);
// One-call band-limited conversion of mono samples between two rates; the
// output holds at most floor(to / from * n) samples. A step up of more than 16
// times (from below 1 kHz to 16 kHz) is refused as a converter that cannot be
// made.
Result<std::vector<float>, Qwen3ASRError> resample(std::span<const float> samples, double fromRate, double toRate);
} // namespace detail

} // namespace quillo::asr
