#!/usr/bin/env python3
"""Independent log-mel spectrogram: torch.stft and torchaudio's Slaney mel bank.

usage: logmel_reference.py SAMPLES.f32 OUT.f32
Reads raw little-endian float32 samples (16 kHz mono), writes [frames, 128]
float32 row-major. Exit code 77 when torch or torchaudio is not installed.
"""
import sys

try:
    import numpy as np
    import torch
    import torchaudio
except ImportError as error:  # pragma: no cover - environment check
    print(f"missing: {error}", file=sys.stderr)
    sys.exit(77)


def main() -> int:
    samples = torch.from_numpy(np.fromfile(sys.argv[1], dtype=np.float32))
    window = torch.hann_window(400, periodic=False, dtype=torch.float32)
    spectrum = torch.stft(samples, n_fft=400, hop_length=160, win_length=400, window=window,
                          center=True, pad_mode="reflect", return_complex=True)  # [201, frames]
    power = spectrum.abs() ** 2
    if power.shape[1] >= 2:
        power = power[:, :-1]
    filters = torchaudio.functional.melscale_fbanks(n_freqs=201, f_min=0.0, f_max=8000.0, n_mels=128,
                                                    sample_rate=16000, norm="slaney", mel_scale="slaney")
    mel = power.T @ filters  # [frames, 128]
    log_mel = torch.clamp(mel, min=1e-10).log10()
    log_mel = torch.maximum(log_mel, log_mel.max() - 8.0)
    log_mel = (log_mel + 4.0) / 4.0
    log_mel.contiguous().numpy().astype(np.float32).tofile(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
