import sys
import types

import numpy as np
import pytest

import language

SR = 16000


class FakeWhisper:
    """The parts of a loaded WhisperX pipeline that language detection uses: the inner model's
    mel-band count, its encoder and its language head (votes handed out window by window)."""

    def __init__(self, votes, *, feature_size=128):
        self.votes = list(votes)
        inner = types.SimpleNamespace(detect_language=self._detect)
        self.model = types.SimpleNamespace(
            feat_kwargs={"feature_size": feature_size}, encode=lambda mel: mel, model=inner
        )

    def _detect(self, encoded):
        lang, prob = self.votes.pop(0)
        return [[(f"<|{lang}|>", prob), ("<|xx|>", 0.01)]]


@pytest.fixture
def mels(monkeypatch):
    """Stands in for WhisperX's log-mel function and records every window it is given."""
    calls = []

    def log_mel_spectrogram(chunk, n_mels, padding):
        calls.append({"length": len(chunk), "n_mels": n_mels, "padding": padding, "first": chunk[0]})
        return chunk

    whisperx = types.ModuleType("whisperx")
    whisperx.audio = types.SimpleNamespace(log_mel_spectrogram=log_mel_spectrogram)
    monkeypatch.setitem(sys.modules, "whisperx", whisperx)
    monkeypatch.setitem(sys.modules, "whisperx.audio", whisperx.audio)
    return calls


def ramp(seconds):
    """Samples that hold their own index, so a window shows where it starts."""
    return np.arange(int(seconds * SR), dtype=np.float64)


@pytest.mark.parametrize(
    "seconds, starts",
    [
        pytest.param(20, [0.0], id="20s-one-padded-window"),
        pytest.param(30, [0.0], id="exactly-30s-one-window"),
        pytest.param(45, [0.0, 7.5], id="45s-two-windows"),
        pytest.param(150, [0.0, 60.0, 37.5, 82.5], id="150s-four-windows"),
    ],
)
def test_windows(mels, seconds, starts):
    model = FakeWhisper([("en", 0.9)] * len(starts))
    assert language.detect_language_multiwindow(model, ramp(seconds)) == "en"
    assert [call["first"] / SR for call in mels] == starts
    for call in mels:
        assert call["length"] + call["padding"] == 30 * SR
        assert call["n_mels"] == 128


def test_mel_bands_default_to_80(mels):
    model = FakeWhisper([("en", 0.5)], feature_size=None)
    language.detect_language_multiwindow(model, ramp(5))
    assert mels[0]["n_mels"] == 80 and mels[0]["padding"] == 25 * SR


@pytest.mark.parametrize(
    "votes, seconds, winner",
    [
        pytest.param([("en", 0.6), ("de", 0.6)], 45, "en", id="tie-first-seen-en"),
        pytest.param([("de", 0.6), ("en", 0.6)], 45, "de", id="tie-first-seen-de"),
        pytest.param(
            [("en", 0.9), ("de", 0.5), ("de", 0.5), ("en", 0.05)], 150, "de", id="sum-beats-best"
        ),
    ],
)
def test_vote(mels, votes, seconds, winner, capsys):
    assert language.detect_language_multiwindow(FakeWhisper(votes), ramp(seconds)) == winner
    assert f"-> '{winner}'" in capsys.readouterr().out.splitlines()[-1]
