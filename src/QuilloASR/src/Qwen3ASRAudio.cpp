/*
 * Loads a sound file as mono float samples at the recogniser's rate, and supplies the window, mel
 * filters and padding for turning samples into features. loadAudio guards readMono, which reads
 * through libsndfile piece by piece, averages the channels and calls resample, built on soxr, when
 * the rate differs. The window and the default filterbank are computed on first use and then
 * shared by reference.
 */
#include "quillo/asr/Qwen3ASRAudio.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

namespace quillo::asr {

namespace {

Qwen3ASRError audioError(std::string message)
{
    return {Qwen3ASRErrorKind::AudioLoadFailed, std::move(message)};
}

// Bounds both the frames read from a file and the samples that resampling may produce.
constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();
// The largest rate step up: 1 kHz to 16 kHz.
constexpr double kMaxUpsampling = 16.0;

// Lets unique_ptr close the file on every early return in readMono.
struct SndfileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// 32-bit float Slaney mel scale; the constants are 200/3, 1000/(200/3) and
// ln(6.4)/27 rounded to float.
constexpr float kLinearStep = 66.666664f;
// The mel value of 1000 Hz, where the linear and logarithmic halves of the scale meet; both
// conversions must switch at this same point.
constexpr float kMinLogMel = 15.000001f;
constexpr float kLogStep = 0.068751775f;

// 500 Hz gives 7.5 on the linear part; 6400 Hz gives 15 + 27 = 42 on the logarithmic one.
float hzToMel(float hz)
{
    if (hz < 1000.0f)
        return hz / kLinearStep;
    return kMinLogMel + std::log(hz / 1000.0f) / kLogStep;
}

float melToHz(float mel)
{
    if (mel < kMinLogMel)
        return mel * kLinearStep;
    return 1000.0f * std::exp((mel - kMinLogMel) * kLogStep);
}

} // namespace

namespace Qwen3ASRAudio {

// Dividing by nFft - 1 makes the window symmetric, with zero at both ends.
const std::vector<float> &hannWindow()
{
    static const std::vector<float> window = [] {
        std::vector<float> w(nFft);
        for (int j = 0; j < nFft; ++j)
            w[static_cast<std::size_t>(j)] =
                static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (nFft - 1))));
        return w;
    }();
    return window;
}

const std::vector<float> &melFilterbank()
{
    static const std::vector<float> filters = computeMelFilters(sampleRate, nFft, nMels, 0.0f, 8000.0f);
    return filters;
}

} // namespace Qwen3ASRAudio

// Builds triangles spaced evenly in mel, stored row by row: filter m, bin k is at m * bins + k.
// Without fMax the range ends at half the sample rate, and a count of zero or less gives an empty
// result.
std::vector<float> computeMelFilters(int sampleRate, int nFft, int nMels, float fMin, std::optional<float> fMax)
{
    const float top = fMax.value_or(static_cast<float>(sampleRate) / 2.0f);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(top);
    const auto bins = static_cast<std::size_t>(nFft / 2 + 1);
    const auto rows = static_cast<std::size_t>(std::max(nMels, 0));

    // Two more edges than filters, because neighbours overlap: filter m rises from edge m to m + 1
    // and falls to m + 2.
    std::vector<float> edges(rows + 2);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1));

    std::vector<float> freqs(bins);
    for (std::size_t k = 0; k < bins; ++k)
        freqs[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFft);

    std::vector<float> filters(rows * bins, 0.0f);
    for (std::size_t m = 0; m < rows; ++m) {
        const float lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        // A triangle of this height has area 1, so the wide filters at high frequencies do not
        // outweigh the narrow ones.
        const float norm = 2.0f / (upper - lower);
        for (std::size_t k = 0; k < bins; ++k) {
            const float f = freqs[k];
            float weight = 0.0f;
            // A bin exactly on the centre belongs to the rising side, with weight 1.
            if (lower <= f && f <= centre)
                weight = (f - lower) / (centre - lower);
            else if (centre < f && f <= upper)
                weight = (upper - f) / (upper - centre);
            filters[m * bins + k] = weight * norm;
        }
    }
    return filters;
}

// Cuts or zero-fills at the end only; the start of the samples stays in place.
std::vector<float> padOrTrim(std::span<const float> samples, std::size_t length)
{
    std::vector<float> out(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(length, samples.size())));
    out.resize(length, 0.0f);
    return out;
}

namespace detail {

// Mirrors p samples at each end without repeating the edge sample: 1 2 3 4 with p = 2 becomes 3 2
// 1 2 3 4 3 2. Empty input gives 2 * p zeros.
std::vector<float> reflectPad(std::span<const float> x, std::size_t p)
{
    const std::size_t n = x.size();
    if (p == 0)
        return {x.begin(), x.end()};
    if (n == 0)
        return std::vector<float>(2 * p, 0.0f);
    std::vector<float> out;
    out.reserve(n + 2 * p);
    // One sample has no neighbour to mirror, and n - 2 below would wrap around, so the sample is
    // repeated.
    if (n == 1) {
        out.assign(2 * p + 1, x[0]);
        return out;
    }
    // x[from ... to] (inclusive) in reverse order.
    auto reversed = [&](std::size_t from, std::size_t to) {
        std::vector<float> piece;
        // Testing before the decrement lets the unsigned index reach 0 without wrapping.
        for (std::size_t i = to + 1; i-- > from;)
            piece.push_back(x[i]);
        return piece;
    };
    std::vector<float> left = reversed(1, std::min(n - 1, p));
    // Padding longer than n - 1 takes further mirrored pieces in front: 1 2 3 with p = 3 first
    // gives 3 2, then 2 3 2.
    while (left.size() < p) {
        const std::size_t k = std::min(n - 1, p - left.size());
        std::vector<float> more = reversed(1, k);
        left.insert(left.begin(), more.begin(), more.end());
    }
    // The condition keeps the unsigned subtraction from wrapping when the padding is as long as
    // the input or longer.
    std::vector<float> right = reversed(n > p + 1 ? n - p - 1 : 0, n - 2);
    while (right.size() < p) {
        const std::size_t k = std::min(n - 1, p - right.size());
        std::vector<float> more = reversed(n - 1 - k, n - 2);
        right.insert(right.end(), more.begin(), more.end());
    }
    out.insert(out.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(p));
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(p));
    return out;
}

Result<std::vector<float>, Qwen3ASRError> resample(std::span<const float> samples, double fromRate, double toRate)
{
    // A rate far below any recording's (a header claiming 1 Hz, say) would
    // have a few bytes of file expand into gigabytes of samples.
    if (!(fromRate > 0.0) || !(toRate > 0.0) || toRate / fromRate > kMaxUpsampling)
        return fail(audioError("Failed to create audio converter"));
    if (samples.size() > kMaxFrames)
        return fail(audioError("Audio is too long to convert"));
    // Tested as a double before the cast, since converting an out-of-range double to an integer is
    // undefined.
    const double capacity = std::floor(toRate / fromRate * static_cast<double>(samples.size()));
    if (capacity > static_cast<double>(kMaxFrames))
        return fail(audioError("Failed to create resampling buffers"));
    std::vector<float> out(static_cast<std::size_t>(capacity));
    // Short input can round down to nothing: 2 samples from 48 kHz to 16 kHz have a capacity of 0.
    if (samples.empty() || out.empty())
        return std::vector<float>{};

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t used = 0, produced = 0;
    // soxr returns null on success and a message otherwise.
    if (soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), &used, out.data(),
                                          out.size(), &produced, &io, &quality, nullptr))
        return fail(audioError(std::string("Resampling failed: ") + error));
    // The buffer was sized by estimate; only the samples really produced are kept.
    out.resize(produced);
    return out;
}

} // namespace detail

namespace {

// Samples (all channels together) read from the file at a time.
constexpr std::size_t kReadSamples = 65536;

Result<std::vector<float>, Qwen3ASRError> readMono(const std::filesystem::path &path)
{
    // libsndfile expects the format field to be zero when opening for reading.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    // With no handle to ask, the null argument fetches the error of the failed open.
    if (!file)
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileOpenFailed, path.string() + ": " + sf_strerror(nullptr)});
    if (info.channels <= 0)
        return fail(audioError("Failed to create audio buffer"));
    if (info.frames < 0 || static_cast<std::uint64_t>(info.frames) > kMaxFrames)
        return fail(audioError("Audio file is too long"));

    // The header's length is only a claim: nothing is reserved by it. The
    // samples grow piece by piece as they are read, mixed down at once.
    const auto channels = static_cast<std::size_t>(info.channels);
    // Whole frames only: stereo reads 32768 at a time, and the lower bound of one covers very
    // large channel counts.
    const std::size_t pieceFrames = std::max<std::size_t>(1, kReadSamples / channels);
    std::vector<float> piece(pieceFrames * channels);
    std::vector<float> mono;
    const float scale = 1.0f / static_cast<float>(channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), piece.data(), static_cast<sf_count_t>(pieceFrames));
        if (got <= 0)
            break;
        const auto frames = static_cast<std::size_t>(got);
        // The limit is applied again to what is actually read, before the piece is appended.
        if (mono.size() + frames > kMaxFrames)
            return fail(audioError("Audio file is too long"));
        if (channels == 1) {
            mono.insert(mono.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(frames));
            continue;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c)
                sum += piece[i * channels + c];
            mono.push_back(sum * scale);
        }
    }
    // The loop ends the same way at the end of the file and on a failure, so the error state tells
    // them apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        return fail(Qwen3ASRError{Qwen3ASRErrorKind::FileReadFailed, path.string() + ": " + sf_strerror(file.get())});

    // Rates within 1 Hz of the target count as equal and skip the conversion.
    if (std::abs(static_cast<double>(info.samplerate) - Qwen3ASRAudio::sampleRate) > 1.0)
        return detail::resample(mono, info.samplerate, Qwen3ASRAudio::sampleRate);
    return mono;
}

} // namespace

Result<std::vector<float>, Qwen3ASRError> loadAudio(const std::filesystem::path &path)
{
    // A file that asks for more memory than there is fails like any other
    // audio problem, instead of ending the process.
    try {
        return readMono(path);
    } catch (const std::bad_alloc &) {
        return fail(audioError("Failed to create audio buffer"));
    } catch (const std::length_error &) {
        return fail(audioError("Failed to create audio buffer"));
    }
}

} // namespace quillo::asr
