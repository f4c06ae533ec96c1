import sys
import types

import numpy as np
import pytest
import soundfile
import torch

import stems
from helpers import tone, write_wav

pytestmark = pytest.mark.usefixtures("analyzer_state", "fake_models")


class FakeDemucs:
    """htdemucs stand-in: its "vocals" source is a fixed share of the (normalised) mix, so the
    stems are known exactly."""

    sources = ["drums", "bass", "other", "vocals"]

    def __init__(self, vocal_share):
        self.vocal_share = vocal_share
        self.devices = []

    def to(self, device):
        self.devices.append(device)
        return self


@pytest.fixture
def demucs(monkeypatch):
    state = types.SimpleNamespace(model=FakeDemucs(0.25), applied=[])

    def apply_model(model, mix, device, shifts, overlap):
        state.applied.append({"device": device, "shifts": shifts, "overlap": overlap, "shape": tuple(mix.shape)})
        batch = torch.zeros((1, len(model.sources)) + tuple(mix.shape[1:]))
        batch[0, 3] = mix[0] * model.vocal_share
        return batch

    pretrained = types.ModuleType("demucs.pretrained")
    pretrained.get_model = lambda name: state.model if name == "htdemucs" else None
    apply = types.ModuleType("demucs.apply")
    apply.apply_model = apply_model
    monkeypatch.setitem(sys.modules, "demucs", types.ModuleType("demucs"))
    monkeypatch.setitem(sys.modules, "demucs.pretrained", pretrained)
    monkeypatch.setitem(sys.modules, "demucs.apply", apply)
    return state


def stereo(left, right):
    return np.stack([left, right], axis=1)


def test_demucs_stems_add_up_to_the_mix(tmp_path, demucs, progress_log):
    mix = stereo(tone([220.0], 1.0, amplitude=0.3) + 0.05, tone([330.0], 1.0, amplitude=0.2))
    src = write_wav(tmp_path / "song.wav", mix, sr=44100)
    vocals, instrumental = stems.separate_stems(src, str(tmp_path), "cpu")
    v, sr_v = soundfile.read(vocals, dtype="float32")
    i, sr_i = soundfile.read(instrumental, dtype="float32")
    assert sr_v == sr_i == 44100
    assert np.allclose(v + i, mix, atol=2 / 32768)
    # The normalisation is undone on the vocals: a quarter of the centred mix, plus its offset.
    reference = mix.mean(axis=1)
    expected_vocals = (mix - reference.mean()) * 0.25 + reference.mean()
    assert np.allclose(v, expected_vocals, atol=2 / 32768)
    assert soundfile.info(vocals).subtype == "PCM_16"
    assert demucs.applied == [{"device": "cpu", "shifts": 1, "overlap": 0.25, "shape": (1, 2, len(mix))}]
    assert [pct for pct, _ in progress_log] == [5, 10, 15, 45, 50]


def test_demucs_reads_a_capitalised_wav_directly_and_runs_mps_on_cpu(tmp_path, demucs, monkeypatch):
    ran = []
    monkeypatch.setattr(stems.subprocess, "run", lambda *a, **k: ran.append(a))
    src = write_wav(tmp_path / "MONO.WAV", tone([440.0], 0.5), sr=48000)
    vocals, _ = stems.separate_stems(src, str(tmp_path), "mps")
    assert ran == []  # no conversion
    assert soundfile.info(vocals).samplerate == 48000 and soundfile.info(vocals).channels == 1
    assert demucs.model.devices[0] == "cpu" and demucs.applied[0]["device"] == "cpu"


def test_demucs_scales_a_stem_beyond_full_scale(tmp_path, demucs):
    demucs.model.vocal_share = -1.0  # instrumental = mix - vocals = about twice the mix
    mix = stereo(tone([220.0], 0.5, amplitude=0.9), tone([220.0], 0.5, amplitude=0.9))
    _, instrumental = stems.separate_stems(write_wav(tmp_path / "a.wav", mix), str(tmp_path), "cpu")
    data, _ = soundfile.read(instrumental, dtype="float32")
    assert np.max(np.abs(data)) == pytest.approx(1 / 1.01, abs=1e-3)


def test_save_wav_keeps_a_stem_within_full_scale(tmp_path):
    stem = np.array([[0.5, -1.0, 0.25]], dtype=np.float32)
    stems._save_wav_pcm16(str(tmp_path / "s.wav"), stem, 16000)
    data, _ = soundfile.read(tmp_path / "s.wav", dtype="float32")
    assert np.allclose(data, stem[0], atol=1 / 32768)


def test_compressed_input_goes_through_ffmpeg(tmp_path, monkeypatch):
    ran = []
    monkeypatch.setenv("FFMPEG_PATH", "/opt/ffmpeg")
    monkeypatch.setattr(stems.subprocess, "run", lambda args, check: ran.append((args, check)))
    out = stems._ensure_wav("/music/song.mp3", str(tmp_path))
    assert out == str(tmp_path / "input.wav")
    assert ran == [(["/opt/ffmpeg", "-y", "-i", "/music/song.mp3", "-ar", "44100", "-ac", "2",
                     "-v", "error", out], True)]


def test_karaoke_separator(tmp_path, progress_log, capsys):
    from audio_separator.separator import Separator

    src = write_wav(tmp_path / "song.wav", tone([440.0], 0.5))
    vocals, instrumental = stems.separate_stems_uvr(src, str(tmp_path), str(tmp_path / "models"))
    assert "(Vocals)" in vocals and "(Instrumental)" in instrumental
    (separator,) = Separator.created
    assert separator.model_filename == stems.KARAOKE_MODEL
    assert separator.model_file_dir == str(tmp_path / "models")
    assert separator.model_instance.model_run.moved_to == "cpu"  # evicted when the scope closed
    assert [pct for pct, _ in progress_log] == [5, 15, 20, 50]
    assert "[quillborant:LOG] Separator outputs: ['song_(Vocals)_" in capsys.readouterr().out


def test_karaoke_without_instrumental_fails(tmp_path, monkeypatch):
    from audio_separator.separator import Separator

    monkeypatch.setattr(Separator, "stems", ("Vocals",))
    src = write_wav(tmp_path / "song.wav", tone([440.0], 0.5))
    with pytest.raises(stems.AnalyzerError) as error:
        stems.separate_stems_uvr(src, str(tmp_path), str(tmp_path))
    name = "song_(Vocals)_" + stems.KARAOKE_MODEL[: -len(".ckpt")] + ".wav"
    assert str(error.value) == f"Expected Vocals and Instrumental stems, got: ['{name}']"


def test_resolve_output_skips_names_that_are_not_files(tmp_path):
    (tmp_path / "b_(Vocals).wav").write_bytes(b"")
    found = stems._resolve_separator_output(
        ["a_(Vocals).wav", "b_(Vocals).wav", str(tmp_path / "c_(Vocals).wav")], "(Vocals)", str(tmp_path)
    )
    assert found == str(tmp_path / "b_(Vocals).wav")
