#pragma once
// The log-mel spectrogram the audio tower reads: symmetric-Hann STFT (400
// points, hop 160, reflect padding of 200), power, 128 Slaney mel bands, log10
// with a 1e-10 floor, an 8-decade dynamic-range floor and (x + 4) / 4.
// Tensor code for use inside the module (the transcriber runs it within its
// error guard); other modules go through the transcriber.
#include <cstdint>
#include <span>

#include "quillo/asr/Tensor.h"

namespace quillo::asr {

// [frames, 128] float32: floor(n / 160) frames for n >= 160 samples (after
// appending `padding` zeros), one frame for fewer.
Tensor logMelSpectrogram(std::span<const float> audio, std::int64_t padding = 0);

// The same in two steps: the log10 mel energies before the dynamic-range
// floor, then the floor (a 0-dimensional float32 tensor: the energies'
// maximum - 8 for the whole utterance) and the scale. A frame's energies
// depend only on the samples around it, so frames away from the end are final
// while the audio still grows; the floor is final only at the end.
Tensor logMelEnergies(std::span<const float> audio, std::int64_t padding = 0);
Tensor dynamicRangeFloor(const Tensor &energies); // energies.max() - 8
Tensor finishLogMel(const Tensor &energies, const Tensor &floor);

} // namespace quillo::asr
