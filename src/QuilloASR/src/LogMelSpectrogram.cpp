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

} // namespace

namespace Qwen3ASRAudio {

const Tensor &hannWindowTensor()
{
    static const Tensor window = tensor(hannWindow(), kFloat).clone();
    return window;
}

const Tensor &melFilterbankTensor()
{
    static const Tensor filters = tensor(melFilterbank(), kFloat).reshape({nMels, nBins}).clone();
    return filters;
}

} // namespace Qwen3ASRAudio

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
    Tensor power = empty({frames, nBins}, kFloat);
    float *p = power.data_ptr<float>();
    // Frames are independent: blocks of them go to the worker pool.
    constexpr std::int64_t kFramesPerTask = 32;
    WorkerPool::shared().run((frames + kFramesPerTask - 1) / kFramesPerTask, [&](std::int64_t task) {
        std::vector<float> frame(nFft);
        std::vector<fftwf_complex> spectrum(nBins);
        for (std::int64_t f = task * kFramesPerTask; f < std::min(frames, (task + 1) * kFramesPerTask); ++f) {
            const float *samplesOfFrame = padded.data() + f * hopLength;
            for (int i = 0; i < nFft; ++i)
                frame[static_cast<std::size_t>(i)] = samplesOfFrame[i] * window[i];
            realSpectrum(frame.data(), spectrum.data());
            for (int k = 0; k < nBins; ++k) {
                const float re = spectrum[static_cast<std::size_t>(k)][0], im = spectrum[static_cast<std::size_t>(k)][1];
                p[f * nBins + k] = re * re + im * im;
            }
        }
    });
    Tensor energies = matmul(power, melFilterbankTensor().t()).contiguous();
    if (energies.scalar_type() != kFloat)
        return energies.clamp_min(1e-10).log10();
    // log10(max(e, 1e-10)), spread over the pool.
    float *e = energies.data_ptr<float>();
    const std::int64_t n = energies.numel();
    constexpr std::int64_t kPerTask = 8192;
    WorkerPool::shared().run((n + kPerTask - 1) / kPerTask, [&](std::int64_t task) {
        for (std::int64_t i = task * kPerTask; i < std::min(n, (task + 1) * kPerTask); ++i) {
            const float v = e[i];
            e[i] = std::log10(static_cast<double>(v) < 1e-10 ? static_cast<float>(1e-10) : v);
        }
    });
    return energies;
}

} // namespace quillo::asr
