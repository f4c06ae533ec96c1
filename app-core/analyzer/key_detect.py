"""Musical key of a song: a pitch-class profile of the whole mix matched against the Krumhansl
major and minor key profiles. Never fails: whatever goes wrong, the key is "C"."""

import numpy as np

NOTE_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
KRUMHANSL_MAJOR = (6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88)
KRUMHANSL_MINOR = (6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17)

SAMPLE_RATE = 16000
FRAME = 4096
HOP = 1024
MIN_HZ = 40.0
MAX_HZ = 5000.0
_FRAMES_PER_BLOCK = 256  # bounds the memory of one batch of FFTs


def _bin_pitch_classes():
    freqs = np.arange(FRAME // 2 + 1) * (SAMPLE_RATE / FRAME)
    used = np.flatnonzero((freqs >= MIN_HZ) & (freqs <= MAX_HZ))
    midi = np.rint(69 + 12 * np.log2(freqs[used] / 440.0)).astype(np.int64)
    return used, np.mod(midi, 12)


def _pc_profile(samples):
    samples = np.asarray(samples, dtype=np.float64).reshape(-1)
    profile = np.zeros(12, dtype=np.float64)
    if samples.size < FRAME:
        return profile
    starts = np.arange(0, samples.size - FRAME, HOP)
    if starts.size == 0:
        return profile
    window = np.hanning(FRAME)  # symmetric: 0.5 - 0.5 cos(2 pi k / (N - 1))
    used, classes = _bin_pitch_classes()
    for first in range(0, starts.size, _FRAMES_PER_BLOCK):
        block = starts[first : first + _FRAMES_PER_BLOCK]
        frames = samples[block[:, None] + np.arange(FRAME)] * window
        magnitudes = np.abs(np.fft.rfft(frames, axis=1))[:, used].sum(axis=0)
        profile += np.bincount(classes, weights=magnitudes, minlength=12)
    total = profile.sum()
    if total > 0:
        profile /= total
    return profile


def _best_key(profile):
    best_score, best_label = float("-inf"), "C"
    for tonic in range(12):
        rotated = [(j - tonic) % 12 for j in range(12)]
        for weights, suffix in ((KRUMHANSL_MAJOR, ""), (KRUMHANSL_MINOR, "m")):
            score = sum(profile[j] * weights[rotated[j]] for j in range(12))
            # Strictly greater: of equal scores the earlier candidate (C, Cm, C#, ...) stays.
            if score > best_score:
                best_score, best_label = score, NOTE_NAMES[tonic] + suffix
    return best_label


def detect_key(audio_path):
    try:
        import whisperx

        samples = whisperx.load_audio(audio_path)
        if samples is None or np.asarray(samples).size == 0:
            return "C"
        profile = _pc_profile(samples)
        if not profile.sum() > 0:
            return "C"
        return _best_key(profile)
    except Exception:
        return "C"
