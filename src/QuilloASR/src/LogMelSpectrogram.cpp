#include "quillo/asr/LogMelSpectrogram.h"

#include <vector>

#include "quillo/asr/Qwen3ASRAudio.h"

namespace quillo::asr {

namespace Qwen3ASRAudio {

const at::Tensor &hannWindowTensor()
{
    static const at::Tensor window = at::tensor(hannWindow(), at::kFloat).clone();
    return window;
}

const at::Tensor &melFilterbankTensor()
{
    static const at::Tensor filters = at::tensor(melFilterbank(), at::kFloat).reshape({nMels, nBins}).clone();
    return filters;
}

} // namespace Qwen3ASRAudio

at::Tensor logMelSpectrogram(std::span<const float> audio, std::int64_t padding)
{
    const at::Tensor energies = logMelEnergies(audio, padding);
    return finishLogMel(energies, dynamicRangeFloor(energies));
}

at::Tensor dynamicRangeFloor(const at::Tensor &energies)
{
    return energies.max() - 8.0;
}

at::Tensor finishLogMel(const at::Tensor &energies, const at::Tensor &floor)
{
    return (at::maximum(energies, floor) + 4.0) / 4.0;
}

at::Tensor logMelEnergies(std::span<const float> audio, std::int64_t padding)
{
    using namespace Qwen3ASRAudio;
    std::vector<float> samples(audio.begin(), audio.end());
    if (padding >= 1)
        samples.resize(samples.size() + static_cast<std::size_t>(padding), 0.0f);
    std::vector<float> padded = detail::reflectPad(samples, nFft / 2);

    const auto length = static_cast<std::int64_t>(padded.size());
    const std::int64_t frames = (length - nFft) / hopLength + 1;
    const at::Tensor signal = at::from_blob(padded.data(), {length}, at::kFloat);
    // Row r of the view starts at sample r * hop; no copy until the window product.
    const at::Tensor framed = signal.as_strided({frames, nFft}, {hopLength, 1});
    at::Tensor spectrum = at::fft_rfft(framed * hannWindowTensor(), nFft, -1);
    if (frames >= 2)
        spectrum = spectrum.slice(0, 0, frames - 1);
    const at::Tensor power = at::view_as_real(spectrum).pow(2).sum(-1);
    return at::matmul(power, melFilterbankTensor().t()).clamp_min(1e-10).log10();
}

} // namespace quillo::asr
