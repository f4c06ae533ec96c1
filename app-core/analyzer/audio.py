"""Vocal regions and conditioning of the vocal stem (mono, 16 kHz, full scale 1.0).

One process-wide setting steers the loudness measurements: the vocal-detection threshold, a
fraction of the loudest window's level at or above which a window counts as singing.
"""

import math

import numpy as np
from scipy import signal

from analyzer_log import log

DEFAULT_VOCAL_THRESHOLD_PCT = 0.15
_vocal_threshold_pct = DEFAULT_VOCAL_THRESHOLD_PCT


def set_vocal_threshold_pct(value):
    """Clamps a usable value to [0, 1] and keeps it; anything that is not a number is ignored,
    so a request without a threshold analyses with the one the previous request left."""
    global _vocal_threshold_pct
    if value is None or isinstance(value, bool):
        return
    try:
        number = float(value)
    except (TypeError, ValueError):
        return
    if math.isnan(number):
        return
    _vocal_threshold_pct = min(1.0, max(0.0, number))


def _window_levels(samples, sample_rate, window_sec):
    samples = np.asarray(samples, dtype=np.float64).reshape(-1)
    size = int(sample_rate * window_sec)
    count = math.ceil(samples.size / size) if size > 0 else 0
    levels = np.empty(count, dtype=np.float64)
    for i in range(count):
        chunk = samples[i * size : (i + 1) * size]
        levels[i] = math.sqrt(float(np.mean(chunk * chunk)))
    return levels


def detect_vocal_region(
    samples,
    *,
    sample_rate=16000,
    window_sec=0.5,
    threshold_pct=None,
    min_consecutive=4,
    padding=1.0,
):
    """Start and end in seconds of the stretch between the first and the last sustained singing."""
    pct = _vocal_threshold_pct if threshold_pct is None else threshold_pct
    levels = _window_levels(samples, sample_rate, window_sec)
    duration_secs = np.asarray(samples).size / sample_rate
    count = levels.size
    if count == 0:
        return 0.0, duration_secs

    peak_rms = float(levels.max())
    threshold = peak_rms * pct
    active = levels >= threshold
    log(
        f"Vocal detection: peak_rms={peak_rms:.5f}, threshold({pct * 100:.0f}%)={threshold:.5f}, "
        f"windows={count}, active={int(active.sum())}"
    )
    loudest = sorted(range(count), key=lambda i: -levels[i])[:10]
    for rank, i in enumerate(loudest, start=1):
        mark = "<<ACTIVE>>" if active[i] else ""
        log(f"  RMS top {rank}: t={i * window_sec:.1f}s rms={levels[i]:.5f} {mark}")

    run = min_consecutive
    vocal_start_win = next(
        (i for i in range(count - run + 1) if active[i : i + run].all()), 0
    )
    vocal_end_win = next(
        (i for i in range(count - 1, run - 2, -1) if active[i - run + 1 : i + 1].all()),
        count - 1,
    )
    vocal_start = vocal_start_win * window_sec
    vocal_end = min((vocal_end_win + 1) * window_sec, duration_secs)
    log(
        f"Sustained activity (>={min_consecutive} consecutive): first at win={vocal_start_win} "
        f"({vocal_start:.1f}s), last at win={vocal_end_win} ({vocal_end:.1f}s)"
    )
    vocal_start = max(vocal_start - padding, 0.0)
    vocal_end = min(vocal_end + padding, duration_secs)
    log(
        f"Vocal region (with {padding}s padding): {vocal_start:.1f}s - {vocal_end:.1f}s "
        f"(song duration: {duration_secs:.1f}s)"
    )
    return vocal_start, vocal_end


def silent_gaps(samples, *, sample_rate=16000, window_sec=0.5, min_gap_sec=3.0, threshold_pct=None):
    """Stretches of at least `min_gap_sec` in which every window stays below the threshold."""
    pct = _vocal_threshold_pct if threshold_pct is None else threshold_pct
    levels = _window_levels(samples, sample_rate, window_sec)
    if levels.size == 0:
        return []
    duration_secs = np.asarray(samples).size / sample_rate
    quiet = levels < levels.max() * pct
    gaps = []
    i = 0
    while i < levels.size:
        if not quiet[i]:
            i += 1
            continue
        start = i
        while i < levels.size and quiet[i]:
            i += 1
        if (i - start) * window_sec >= min_gap_sec:
            gaps.append((start * window_sec, min(i * window_sec, duration_secs)))
    return gaps


def quiet_stretch_starts(samples, *, sample_rate=16000, below_dbfs=-40.0, min_sec=0.25,
                         frame_sec=0.01):
    """Start times in seconds, ascending, of the frames from which the signal stays below
    `below_dbfs` for at least `min_sec`, or until it ends. A frame's level is the RMS of its
    `frame_sec` of samples against full scale 1.0."""
    samples = np.asarray(samples, dtype=np.float64).reshape(-1)
    size = max(1, int(round(sample_rate * frame_sec)))
    count = math.ceil(samples.size / size)
    if count == 0:
        return np.empty(0, dtype=np.float64)
    padded = np.zeros(count * size, dtype=np.float64)
    padded[: samples.size] = samples
    frames = padded.reshape(count, size)
    # The last frame's level is taken over the samples it really holds.
    lengths = np.full(count, size, dtype=np.float64)
    lengths[-1] = samples.size - (count - 1) * size
    levels = np.sqrt(np.einsum("ij,ij->i", frames, frames) / lengths)
    quiet = levels < 10.0 ** (below_dbfs / 20.0)
    # run[i]: how many quiet frames follow from frame i on, i itself included.
    run = np.zeros(count + 1, dtype=np.int64)
    for i in range(count - 1, -1, -1):
        run[i] = run[i + 1] + 1 if quiet[i] else 0
    run = run[:count]
    needed = math.ceil(min_sec / frame_sec - 1e-9)
    index = np.arange(count)
    stays = quiet & ((run >= needed) | (index + run == count))
    return np.flatnonzero(stays) * (size / sample_rate)


def highpass_filter(samples, *, sample_rate=16000, cutoff_hz=80.0):
    samples = np.asarray(samples)
    sos = signal.butter(5, cutoff_hz, btype="highpass", fs=sample_rate, output="sos")
    # Causal, not zero-phase: the word timings must not be smeared backwards in time.
    filtered = signal.sosfilt(sos, samples.astype(np.float64))
    log(f"Applied highpass filter at {cutoff_hz}Hz")
    return filtered.astype(samples.dtype, copy=False)


def normalize_rms(samples, *, target_rms=0.1, max_gain=10.0):
    samples = np.asarray(samples)
    raw_rms = math.sqrt(float(np.mean(np.square(samples, dtype=np.float64)))) if samples.size else 0.0
    if raw_rms <= 0.0:
        return samples
    gain = min(target_rms / raw_rms, max_gain)
    log(f"Normalized vocals: rms {raw_rms:.5f} -> {target_rms} (gain {gain:.2f}x)")
    return (samples * gain).astype(samples.dtype, copy=False)
