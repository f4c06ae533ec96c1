import hashlib
import os
import subprocess
import sys

import pytest

import analyze
from helpers import ANALYZER_DIR, HASH, tone, write_wav

pytestmark = pytest.mark.usefixtures("analyzer_state", "fake_models")


@pytest.fixture
def speech(monkeypatch):
    import fake_speech

    monkeypatch.setitem(sys.modules, "transcribe", fake_speech)
    monkeypatch.setitem(sys.modules, "align", fake_speech)


@pytest.fixture
def song(tmp_path, monkeypatch):
    monkeypatch.setenv("TORCH_HOME", str(tmp_path / "models" / "torch"))
    return write_wav(tmp_path / "song.wav", tone([440.0], 1.0))


def test_analyses_once_and_then_skips(song, speech, tmp_path, capsys):
    out_dir = tmp_path / "out"
    assert analyze.main([song, str(out_dir)]) == 0
    first = capsys.readouterr().out.splitlines()
    assert first[0] == "[quillborant:PROGRESS:0] Starting analysis..."
    assert first[-1] == "[quillborant:PROGRESS:100] DONE"
    assert "[quillborant:PROGRESS:95] Writing transcript..." in first

    with open(song, "rb") as f:
        digest = hashlib.blake2b(f.read(), digest_size=16).hexdigest()
    assert (out_dir / f"{digest}_transcript.json").exists()
    assert (out_dir / f"{digest}_vocals_A_1.0.mp3").exists()

    assert analyze.main([song, str(out_dir)]) == 0
    assert capsys.readouterr().out.splitlines() == [
        "[quillborant:PROGRESS:0] Starting analysis...",
        "[quillborant:PROGRESS:100] Already analyzed, skipping",
        "[quillborant:PROGRESS:100] DONE",
    ]


@pytest.mark.parametrize(
    "options, threshold, backend",
    [
        pytest.param([], 0.15, "whisperx", id="defaults"),
        pytest.param(["--vocal-threshold", "0.3", "--align-backend", "ctc"], 0.3, "ctc", id="given"),
        pytest.param(["--vocal-threshold", "1.5"], 1.0, "whisperx", id="clamped"),
    ],
)
def test_options_reach_the_pipeline(song, speech, tmp_path, capsys, options, threshold, backend):
    assert analyze.main([song, str(tmp_path / "out"), "--hash", HASH, *options]) == 0
    assert f"threshold={threshold} backend={backend}" in capsys.readouterr().out
    assert (tmp_path / "out" / f"{HASH}_transcript.json").exists()


@pytest.mark.parametrize(
    "argv",
    [
        pytest.param(["SONG"], id="missing-output-dir"),
        pytest.param(["SONG", "out", "--separator", "spleeter"], id="unknown-separator"),
        pytest.param(["SONG", "out", "--engine", "Parakeet"], id="unknown-engine"),
        pytest.param(["SONG", "out", "--align-backend", "CTC"], id="unknown-backend"),
        pytest.param(["SONG", "out", "--beam-size", "many"], id="non-numeric-beam"),
        pytest.param(["SONG", "out", "--vocal-threshold", "high"], id="non-numeric-threshold"),
        pytest.param(["SONG", "out", "--hash", "../../etc/passwd"], id="hash-not-hex"),
    ],
)
def test_usage_errors_end_before_anything_runs(song, capsys, argv):
    with pytest.raises(SystemExit) as exit_:
        analyze.main([song if a == "SONG" else a for a in argv])
    assert exit_.value.code == 2
    out, err = capsys.readouterr()
    assert out == "" and err.startswith("usage: ")


def test_missing_audio_file(tmp_path):
    script = os.path.join(ANALYZER_DIR, "analyze.py")
    run = subprocess.run(
        [sys.executable, script, "missing.mp3", "out"], cwd=tmp_path, capture_output=True, text=True
    )
    assert run.returncode == 1
    assert run.stdout == ""
    assert run.stderr == f"[quillborant] ERROR: File not found: {tmp_path / 'missing.mp3'}\n"
    assert not (tmp_path / "out").exists()

