import numpy as np
import pytest

import audio
from helpers import SR, tone

pytestmark = pytest.mark.usefixtures("analyzer_state")


def loud_between(seconds, start, end, *, quiet_level=0.05):
    """A 1 kHz signal at full level from `start` to `end` and at `quiet_level` elsewhere."""
    samples = tone([1000.0], seconds, amplitude=1.0)
    t = np.arange(samples.size) / SR
    return np.where((t >= start) & (t < end), samples, samples * quiet_level).astype(np.float32)


@pytest.mark.parametrize(
    "samples, threshold, expected",
    [
        pytest.param(loud_between(200, 30, 150), None, (29.0, 151.0), id="loud-30-to-150"),
        pytest.param(np.zeros(SR * 10, np.float32), None, (0.0, 10.0), id="silence-is-all-active"),
        pytest.param(np.zeros(0, np.float32), None, (0.0, 0.0), id="no-samples"),
        pytest.param(loud_between(1.5, 0.5, 1.0), None, (0.0, 1.5), id="three-windows-whole"),
        pytest.param(
            loud_between(20, 5, 6), 1.0, (0.0, 20.0), id="threshold-1-without-a-run-is-whole"
        ),
        pytest.param(loud_between(20, 5, 15, quiet_level=0.5), 0.6, (4.0, 16.0), id="explicit"),
    ],
)
def test_detect_vocal_region(samples, threshold, expected):
    if threshold is not None:
        audio.set_vocal_threshold_pct(threshold)
    start, end = audio.detect_vocal_region(samples)
    assert (start, end) == pytest.approx(expected)


def test_vocal_region_logs_the_loudest_windows(capsys):
    audio.detect_vocal_region(loud_between(10, 2, 8))
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("[quillborant:LOG] Vocal detection: peak_rms=")
    assert "threshold(15%)=" in out[0]
    top = [line for line in out if "RMS top" in line]
    assert len(top) == 10 and top[0].endswith("<<ACTIVE>>")
    assert out[-1] == "[quillborant:LOG] Vocal region (with 1.0s padding): 1.0s - 9.0s (song duration: 10.0s)"


@pytest.mark.parametrize(
    "samples, threshold, expected",
    [
        pytest.param(
            loud_between(100.2, 0, 94.0), None, [(94.0, pytest.approx(100.2))], id="cut-at-duration"
        ),
        pytest.param(
            loud_between(30, 0, 30) * np.where(
                (np.arange(30 * SR) >= 10 * SR) & (np.arange(30 * SR) < 13 * SR), 0.0, 1.0
            ).astype(np.float32),
            None,
            [(10.0, 13.0)],
            id="exactly-three-seconds",
        ),
        pytest.param(
            loud_between(30, 0, 30) * np.where(
                (np.arange(30 * SR) >= 10 * SR) & (np.arange(30 * SR) < 12.5 * SR), 0.0, 1.0
            ).astype(np.float32),
            None,
            [],
            id="two-and-a-half-seconds-is-no-gap",
        ),
        pytest.param(loud_between(60, 10, 20), 0.0, [], id="threshold-0-nothing-quiet"),
        pytest.param(np.zeros(0, np.float32), None, [], id="no-samples"),
    ],
)
def test_silent_gaps(samples, threshold, expected):
    if threshold is not None:
        audio.set_vocal_threshold_pct(threshold)
    assert audio.silent_gaps(samples) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        pytest.param(2, 1.0, id="clamped-high"),
        pytest.param(-1, 0.0, id="clamped-low"),
        pytest.param("0.3", 0.3, id="numeric-text"),
        pytest.param(0.25, 0.25, id="number"),
        pytest.param(None, 0.4, id="absent-keeps"),
        pytest.param("abc", 0.4, id="text-keeps"),
        pytest.param([0.2], 0.4, id="list-keeps"),
        pytest.param(True, 0.4, id="boolean-keeps"),
        pytest.param(float("nan"), 0.4, id="nan-keeps"),
    ],
)
def test_set_vocal_threshold_pct(value, expected):
    audio.set_vocal_threshold_pct(0.4)
    audio.set_vocal_threshold_pct(value)
    assert audio._vocal_threshold_pct == pytest.approx(expected)


@pytest.mark.parametrize(
    "rms, gain",
    [pytest.param(0.005, 10.0, id="quiet-capped-at-10"), pytest.param(0.5, 0.2, id="loud-down")],
)
def test_normalize_rms(rms, gain):
    samples = (np.ones(1000) * rms * np.sign(np.sin(np.arange(1000)))).astype(np.float32)
    samples[samples == 0] = rms
    out = audio.normalize_rms(samples)
    assert out.dtype == np.float32
    assert np.allclose(out, samples * gain, rtol=1e-5)


def test_normalize_rms_leaves_silence_alone(capsys):
    silence = np.zeros(100, np.float32)
    assert audio.normalize_rms(silence) is silence
    assert capsys.readouterr().out == ""


def test_highpass_removes_rumble_and_keeps_the_voice():
    low, voice = tone([20.0], 2.0, amplitude=0.5), tone([1000.0], 2.0, amplitude=0.5)
    filtered_low = audio.highpass_filter(low)
    filtered_voice = audio.highpass_filter(voice)
    assert filtered_low.dtype == np.float32
    tail = slice(SR, None)  # past the filter's settling
    assert np.sqrt(np.mean(filtered_low[tail] ** 2)) < 0.01
    assert np.sqrt(np.mean(filtered_voice[tail] ** 2)) == pytest.approx(0.5 / np.sqrt(2), rel=0.02)


def test_highpass_is_causal():
    impulse = np.zeros(1000, np.float64)
    impulse[500] = 1.0
    out = audio.highpass_filter(impulse)
    assert out.dtype == np.float64
    assert np.all(out[:500] == 0.0)


def levels(*stretches):
    """A 1 kHz sine made of (seconds, RMS level in dBFS) stretches, one after the other."""
    parts = []
    for seconds, dbfs in stretches:
        amplitude = np.sqrt(2.0) * 10.0 ** (dbfs / 20.0)
        parts.append(tone([1000.0], seconds, amplitude=amplitude))
    return np.concatenate(parts).astype(np.float32)


@pytest.mark.parametrize(
    "samples, first",
    [
        pytest.param(levels((1.0, -12), (0.25, -42), (1.0, -12)), 1.0, id="exactly-250-ms"),
        pytest.param(levels((1.0, -12), (0.24, -42), (1.0, -12)), None, id="240-ms-is-too-short"),
        pytest.param(levels((1.0, -12), (0.5, -38), (1.0, -12)), None, id="-38-dBFS-is-sound"),
        pytest.param(levels((1.0, -12), (0.1, -60)), 1.0, id="quiet-to-the-end"),
        pytest.param(levels((0.5, -60), (1.0, -12)), 0.0, id="quiet-from-the-start"),
        pytest.param(np.zeros(0, np.float32), None, id="no-samples"),
    ],
)
def test_quiet_stretch_starts(samples, first):
    starts = audio.quiet_stretch_starts(samples, sample_rate=SR)
    if first is None:
        assert starts.size == 0
    else:
        assert starts[0] == pytest.approx(first, abs=1e-9)
