#pragma once
// Raw 16 kHz mono PCM16, as the microphone delivers it, as the recogniser's samples.
#include <QByteArray>

#include <vector>

namespace quillo::inference::transcribe::ondevice {

// Every two bytes are one little-endian sample, over 32768; a trailing odd byte is left out.
std::vector<float> decodePCM16Mono(const QByteArray &data);

} // namespace quillo::inference::transcribe::ondevice
