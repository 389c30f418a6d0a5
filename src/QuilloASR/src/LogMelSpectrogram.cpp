#include "quillo/asr/LogMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fftw3.h>

#include "quillo/asr/Qwen3ASRAudio.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

// The nFft-point real DFT of one frame into nBins bins. The plan is made
// once; running it on other arrays is thread-safe. Other code of the process
// plans transforms too, so the planner is made thread-safe first.
void realSpectrum(float *frame, fftwf_complex *bins)
{
    static const fftwf_plan plan = [] {
        fftwf_make_planner_thread_safe();
        std::vector<float> in(Qwen3ASRAudio::nFft);
        std::vector<fftwf_complex> out(Qwen3ASRAudio::nBins);
        return fftwf_plan_dft_r2c_1d(Qwen3ASRAudio::nFft, in.data(), out.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
    }();
    fftwf_execute_dft_r2c(plan, frame, bins);
}

// One mel band's non-zero weights and the first bin they apply to.
struct MelBand {
    std::size_t first = 0;
    std::vector<float> weights;
};

const std::vector<MelBand> &melBands()
{
    static const std::vector<MelBand> bands = [] {
        using namespace Qwen3ASRAudio;
        const std::vector<float> &filters = melFilterbank();
        std::vector<MelBand> out(static_cast<std::size_t>(nMels));
        for (std::size_t m = 0; m < out.size(); ++m) {
            const float *row = filters.data() + m * static_cast<std::size_t>(nBins);
            std::size_t first = 0, end = static_cast<std::size_t>(nBins);
            while (first < end && row[first] == 0.0f)
                ++first;
            while (end > first && row[end - 1] == 0.0f)
                --end;
            out[m] = {first, std::vector<float>(row + first, row + end)};
        }
        return out;
    }();
    return bands;
}

} // namespace

Tensor logMelSpectrogram(std::span<const float> audio, std::int64_t padding)
{
    const Tensor energies = logMelEnergies(audio, padding);
    return finishLogMel(energies, dynamicRangeFloor(energies));
}

Tensor dynamicRangeFloor(const Tensor &energies)
{
    return energies.max() - 8.0;
}

Tensor finishLogMel(const Tensor &energies, const Tensor &floor)
{
    return (maximum(energies, floor) + 4.0) / 4.0;
}

Tensor logMelEnergies(std::span<const float> audio, std::int64_t padding)
{
    using namespace Qwen3ASRAudio;
    std::vector<float> samples(audio.begin(), audio.end());
    if (padding >= 1)
        samples.resize(samples.size() + static_cast<std::size_t>(padding), 0.0f);
    std::vector<float> padded = detail::reflectPad(samples, nFft / 2);

    const auto length = static_cast<std::int64_t>(padded.size());
    std::int64_t frames = (length - nFft) / hopLength + 1;
    // The last frame is dropped (as the reference front end does) once there are two.
    if (frames >= 2)
        frames -= 1;
    const float *window = hannWindow().data();
    const std::vector<MelBand> &bands = melBands();
    Tensor energies = empty({frames, nMels}, kFloat);
    float *e = energies.data_ptr<float>();
    // Frames are independent: blocks of them go to the worker pool. Each
    // band sums its few non-zero weights in the order of the bins, so a
    // frame's energies are the same whatever else is computed with it.
    constexpr std::int64_t kFramesPerTask = 32;
    WorkerPool::shared().run((frames + kFramesPerTask - 1) / kFramesPerTask, [&](std::int64_t task) {
        std::vector<float> frame(nFft), power(nBins);
        std::vector<fftwf_complex> spectrum(nBins);
        for (std::int64_t f = task * kFramesPerTask; f < std::min(frames, (task + 1) * kFramesPerTask); ++f) {
            const float *samplesOfFrame = padded.data() + f * hopLength;
            for (int i = 0; i < nFft; ++i)
                frame[static_cast<std::size_t>(i)] = samplesOfFrame[i] * window[i];
            realSpectrum(frame.data(), spectrum.data());
            for (int k = 0; k < nBins; ++k) {
                const float re = spectrum[static_cast<std::size_t>(k)][0], im = spectrum[static_cast<std::size_t>(k)][1];
                power[static_cast<std::size_t>(k)] = re * re + im * im;
            }
            for (int m = 0; m < nMels; ++m) {
                const MelBand &band = bands[static_cast<std::size_t>(m)];
                float sum = 0.0f;
                for (std::size_t i = 0; i < band.weights.size(); ++i)
                    sum += power[band.first + i] * band.weights[i];
                // log10(max(e, 1e-10))
                e[f * nMels + m] = std::log10(static_cast<double>(sum) < 1e-10 ? static_cast<float>(1e-10) : sum);
            }
        }
    });
    return energies;
}

} // namespace quillo::asr
