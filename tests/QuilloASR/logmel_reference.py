#!/usr/bin/env python3
"""Independent log-mel spectrogram: numpy's FFT and a Slaney mel bank written out here.

usage: logmel_reference.py SAMPLES.f32 OUT.f32
Reads raw little-endian float32 samples (16 kHz mono), writes [frames, 128]
float32 row-major. Exit code 77 when numpy is not installed.
"""
import sys

try:
    import numpy as np
except ImportError as error:  # pragma: no cover - environment check
    print(f"missing: {error}", file=sys.stderr)
    sys.exit(77)

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_MELS = 128


def hz_to_mel(freq):
    """Slaney's mel scale: linear below 1 kHz, logarithmic above."""
    freq = np.asarray(freq, dtype=np.float64)
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / (200.0 / 3)
    logstep = np.log(6.4) / 27.0
    linear = freq / (200.0 / 3)
    logarithmic = min_log_mel + np.log(np.maximum(freq, min_log_hz) / min_log_hz) / logstep
    return np.where(freq >= min_log_hz, logarithmic, linear)


def mel_to_hz(mels):
    mels = np.asarray(mels, dtype=np.float64)
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / (200.0 / 3)
    logstep = np.log(6.4) / 27.0
    linear = mels * (200.0 / 3)
    logarithmic = min_log_hz * np.exp(logstep * (mels - min_log_mel))
    return np.where(mels >= min_log_mel, logarithmic, linear)


def slaney_filters():
    """[N_FFT/2 + 1, N_MELS] triangular filters, each scaled to unit area."""
    freqs = np.linspace(0.0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    widths = np.diff(points)
    slopes = points[np.newaxis, :] - freqs[:, np.newaxis]
    down = -slopes[:, :-2] / widths[:-1]
    up = slopes[:, 2:] / widths[1:]
    filters = np.maximum(0.0, np.minimum(down, up))
    return filters * (2.0 / (points[2:] - points[:-2]))[np.newaxis, :]


def main() -> int:
    samples = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
    padded = np.pad(samples, N_FFT // 2, mode="reflect")
    frames = 1 + (len(padded) - N_FFT) // HOP
    window = np.hanning(N_FFT)  # symmetric Hann
    index = np.arange(N_FFT)[np.newaxis, :] + HOP * np.arange(frames)[:, np.newaxis]
    power = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2  # [frames, 201]
    if frames >= 2:
        power = power[:-1]
    mel = power @ slaney_filters()
    log_mel = np.log10(np.maximum(mel, 1e-10))
    log_mel = np.maximum(log_mel, log_mel.max() - 8.0)
    log_mel = (log_mel + 4.0) / 4.0
    np.ascontiguousarray(log_mel, dtype=np.float32).tofile(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
