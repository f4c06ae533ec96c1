import numpy as np
import pytest

import key_detect
from helpers import SR, tone, write_wav

pytestmark = pytest.mark.usefixtures("fake_models")

C_MAJOR = (261.63, 329.63, 392.0)
A_MINOR = (220.0, 261.63, 329.63)


@pytest.mark.parametrize(
    "samples, expected",
    [
        pytest.param(tone([440.0], 1.0), "A", id="sine-440-is-A"),
        pytest.param(tone(C_MAJOR, 3.0), "C", id="c-major-triad"),
        pytest.param(tone(A_MINOR, 3.0), "Am", id="a-minor-triad"),
        pytest.param(tone([369.99, 440.0, 554.37], 3.0), "F#m", id="f-sharp-minor-triad"),
        pytest.param(np.zeros(SR * 2, dtype=np.float32), "C", id="silence"),
        pytest.param(tone([440.0], 4000 / SR), "C", id="shorter-than-a-frame"),
        pytest.param(tone([440.0], 4096 / SR), "C", id="exactly-one-frame-gives-no-frame"),
        pytest.param(np.zeros(0, dtype=np.float32), "C", id="no-samples"),
    ],
)
def test_detect_key(tmp_path, samples, expected):
    path = write_wav(tmp_path / "song.wav", samples)
    assert key_detect.detect_key(path) == expected


@pytest.mark.parametrize(
    "path", ["missing.wav", "not-audio.wav"], ids=["missing-file", "undecodable-file"]
)
def test_detect_key_never_fails(tmp_path, path):
    (tmp_path / "not-audio.wav").write_text("no audio here")
    assert key_detect.detect_key(str(tmp_path / path)) == "C"


def test_profile_uses_only_frames_starting_before_the_last_full_frame():
    # 4096 + 1024 samples: only the frame at 0 starts strictly before 1024.
    samples = tone([440.0], (4096 + 1024) / SR)
    profile = key_detect._pc_profile(samples)
    assert profile.sum() == pytest.approx(1.0)
    assert int(np.argmax(profile)) == 9  # A
    one_frame = key_detect._pc_profile(samples[:4097])
    assert np.allclose(profile, one_frame)


def test_ties_keep_the_earlier_candidate():
    # A flat profile scores every tonic alike; the minor weights sum higher, so of the twelve
    # equal minor scores the first one tried wins.
    assert key_detect._best_key(np.full(12, 1 / 12)) == "Cm"
