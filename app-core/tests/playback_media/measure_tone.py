"""Prints the length in seconds and the strongest frequency in Hz of an audio file.

Decoded to mono 44.1 kHz by ffmpeg. The frequency is the peak of the spectrum of the middle half
of the signal, averaged over half-overlapping Hann windows of 4096 samples (Welch) and refined by
parabolic interpolation of the log power: rubberband leaves faint sidebands a few hertz from the
tone, which a single long FFT resolves into a peak of their own.
"""
import subprocess
import sys

import numpy as np

RATE = 44100
WINDOW = 4096


def main(path: str) -> None:
    raw = subprocess.run(
        ["/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar",
         str(RATE), "-"],
        capture_output=True, check=True).stdout
    samples = np.frombuffer(raw, dtype=np.float32)
    middle = samples[len(samples) // 4: 3 * len(samples) // 4]
    window = np.hanning(WINDOW)
    power = sum(np.abs(np.fft.rfft(middle[i:i + WINDOW] * window)) ** 2
                for i in range(0, len(middle) - WINDOW, WINDOW // 2))
    k = int(np.argmax(power[1:-1])) + 1
    a, b, c = np.log(power[k - 1:k + 2] + 1e-30)
    peak = (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / WINDOW
    print(f"{len(samples) / RATE:.4f} {peak:.3f}")


if __name__ == "__main__":
    main(sys.argv[1])
