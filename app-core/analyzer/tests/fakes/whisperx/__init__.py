"""Stand-in for WhisperX: only the audio loader, for WAV files (the real one runs ffmpeg)."""

import numpy as np
import soundfile
from scipy import signal

SAMPLE_RATE = 16000


def load_audio(path, sr=SAMPLE_RATE):
    data, rate = soundfile.read(path, dtype="float32", always_2d=True)
    mono = data.mean(axis=1)
    if rate != sr:
        mono = signal.resample_poly(mono, sr, rate)
    return np.ascontiguousarray(mono, dtype=np.float32)
