import json
import os
import pathlib
import subprocess
import tempfile

import pytest
from onnx_asr.asr import TimestampedResult

import analyzer_errors
import analyzer_progress
import gpu
import parakeet
from transcribe_fakes import (
    OnnxHub, Recorder, install_nemo, install_onnx, nemo_output, oom, write_wav,
)


@pytest.fixture
def progress():
    recorder = Recorder()
    analyzer_progress.set_progress_sink(recorder)
    yield recorder
    analyzer_progress.set_progress_sink(None)


@pytest.fixture
def freed(monkeypatch):
    tags = []
    monkeypatch.setattr(gpu, "hard_free_gpu", lambda tag="": tags.append(tag))
    return tags


@pytest.fixture
def vocals(tmp_path, monkeypatch):
    # Temporary conversion folders land here, so the test can see that none is left.
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    monkeypatch.delenv("FFMPEG_PATH", raising=False)
    return write_wav(tmp_path / "vocals.wav", 1.0, sr=44100)


# Encoder frames (80 ms each) and the pieces the export emits at them.
SCRIPT = {1: "\u2581Hel", 2: "lo", 5: "\u2581world", 6: ",", 9: "\u2581again"}
# On a 1 s stem: each word ends where the next begins, the last at the end of the stem.
SCRIPT_WORDS = [
    {"word": "Hello", "start": 0.08, "end": 0.4},
    {"word": "world,", "start": 0.4, "end": 0.72},
    {"word": "again", "start": 0.72, "end": 1.0},
]


@pytest.fixture
def hub_dir(tmp_path, monkeypatch):
    monkeypatch.delenv("ONNX_ASR_CACHE_DIR", raising=False)
    return str(tmp_path / "hub")


@pytest.mark.parametrize(
    "language, supported",
    [("EN", True), ("pt", True), ("uk", True), ("ja", False), ("ko", False), ("", False),
     (None, False)],
)
def test_is_supported(language, supported):
    assert parakeet.is_supported(language) is supported


def test_cpu_runs_onnx_on_a_converted_input(vocals, hub_dir, progress, monkeypatch):
    log = install_onnx(monkeypatch, hub_dir, SCRIPT)
    cleanups = []

    words, backend = parakeet.transcribe(vocals, "cpu", "en", cleanup_fn=lambda: cleanups.append(1))

    assert backend == "onnx"
    assert words == SCRIPT_WORDS
    assert progress.calls == [(60, "Transcribing with Parakeet v3 (onnx)...")]
    assert log[0] == (
        "load", parakeet.ONNX_MODEL_ID, None,
        {"quantization": "int8", "providers": ["CPUExecutionProvider"]},
    )
    assert ("providers", ["CPUExecutionProvider"]) in log
    # ffmpeg turned the 44.1 kHz stem into 16 kHz mono before recognition
    assert log[-1] == ("read", 16000, 1, "parakeet_input.wav")
    assert cleanups == [1]
    assert os.listdir(tempfile.tempdir) == []


def test_onnx_model_goes_to_the_models_folder(vocals, hub_dir, tmp_path, progress, monkeypatch):
    models = tmp_path / "models" / "onnx_asr"
    monkeypatch.setenv("ONNX_ASR_CACHE_DIR", str(models))
    folder = str(models / parakeet.ONNX_MODEL_ID)
    log = install_onnx(monkeypatch, hub_dir, SCRIPT)

    assert parakeet.transcribe(vocals, "cpu", "en")[0] == SCRIPT_WORDS
    assert [e for e in log if e[0] in ("load", "download")] == [
        ("load", parakeet.ONNX_MODEL_ID, folder,
         {"quantization": "int8", "providers": ["CPUExecutionProvider"]}),
        ("download", "istupakov/parakeet-tdt-0.6b-v3-onnx", pathlib.Path(folder)),
    ]
    assert "encoder-model.int8.onnx" in os.listdir(folder)
    assert not os.path.exists(hub_dir)

    # The next song finds the model in place and downloads nothing.
    log.clear()
    assert parakeet.transcribe(vocals, "cpu", "en")[0] == SCRIPT_WORDS
    assert [e[0] for e in log if e[0] in ("load", "download")] == ["load"]


def test_incomplete_onnx_model_folder_is_downloaded_again(vocals, hub_dir, tmp_path, progress,
                                                          monkeypatch):
    models = tmp_path / "onnx_asr"
    monkeypatch.setenv("ONNX_ASR_CACHE_DIR", str(models))
    folder = models / parakeet.ONNX_MODEL_ID
    # What a download cut short leaves behind: the folder with some of its files.
    folder.mkdir(parents=True)
    (folder / "config.json").write_text(json.dumps(OnnxHub.CONFIG), encoding="utf-8")
    log = install_onnx(monkeypatch, hub_dir, SCRIPT)

    assert parakeet.transcribe(vocals, "cpu", "en")[0] == SCRIPT_WORDS
    assert [e[0] for e in log if e[0] in ("load", "download")] == ["load", "load", "download"]
    assert "vocab.txt" in os.listdir(folder)


def test_onnx_errors_other_than_a_missing_file_keep_the_folder(vocals, hub_dir, tmp_path,
                                                                 progress, monkeypatch):
    from onnx_asr.utils import MoreThanOneModelFileFoundError

    models = tmp_path / "onnx_asr"
    monkeypatch.setenv("ONNX_ASR_CACHE_DIR", str(models))
    hub = OnnxHub(monkeypatch, hub_dir, SCRIPT)
    folder = models / parakeet.ONNX_MODEL_ID
    hub.write_model(str(folder))
    (folder / "encoder-model-int8.onnx").write_bytes(b"")  # a second file for the same part
    with pytest.raises(MoreThanOneModelFileFoundError):
        parakeet.transcribe(vocals, "cpu", "en")
    assert sorted(os.listdir(folder))[:2] == ["config.json", "decoder_joint-model.int8.onnx"]
    assert [e[0] for e in hub.log if e[0] in ("load", "download")] == ["load"]


@pytest.mark.parametrize(
    "accepts, loaded_with",
    [
        pytest.param(("providers",), {"providers": ["CPUExecutionProvider"]}, id="no-quantization"),
        pytest.param((), {}, id="defaults-only"),
    ],
)
def test_onnx_load_steps_down_for_older_runtimes(vocals, hub_dir, progress, monkeypatch, accepts,
                                                 loaded_with):
    log = install_onnx(monkeypatch, hub_dir, SCRIPT, accepts=accepts)
    parakeet.transcribe(vocals, "cpu", "en")
    assert log[0] == ("load", parakeet.ONNX_MODEL_ID, None, loaded_with)


def test_cuda_two_ooms_fall_back_to_onnx_with_halved_batch(vocals, hub_dir, progress, freed,
                                                           monkeypatch):
    nemo_log = install_nemo(monkeypatch, [oom(), oom()])
    install_onnx(monkeypatch, hub_dir, SCRIPT)
    cleanups = []

    words, backend = parakeet.transcribe(
        vocals, "cuda", "de", batch_size=8, cleanup_fn=lambda: cleanups.append(1)
    )

    assert backend == "onnx-cpu-fallback"
    assert words == SCRIPT_WORDS
    assert progress.messages(60) == [
        "Transcribing with Parakeet v3 (nemo, attempt 1, batch=8)...",
        "Transcribing with Parakeet v3 (nemo, attempt 2, batch=4)...",
        "Transcribing with Parakeet v3 (onnx, CPU fallback)...",
    ]
    assert [e[1] for e in nemo_log if e[0] == "transcribe"] == [8, 4]
    # once before the first load, once after each out-of-memory failure
    assert len(cleanups) == 3
    # every failed attempt closed its model scope before the memory was reclaimed
    assert freed == [
        "parakeet-nemo", "parakeet_nemo_oom_attempt1",
        "parakeet-nemo", "parakeet_nemo_oom_attempt2",
        "parakeet_nemo_to_onnx_fallback", "parakeet-onnx",
    ]


def test_cuda_runs_nemo_on_the_gpu(vocals, progress, monkeypatch):
    nemo_log = install_nemo(monkeypatch, [nemo_output(("Hallo", 1.23456, 1.5), (" Welt ", 1.6, 2.0))])

    words, backend = parakeet.transcribe(vocals, "cuda", "de", batch_size=0)

    assert backend == "nemo"
    assert words == [
        {"word": "Hallo", "start": 1.235, "end": 1.5},
        {"word": "Welt", "start": 1.6, "end": 2.0},
    ]
    assert ("to", "cuda") in nemo_log
    # a batch below 1 still runs, with 1; word timestamps on; 16 kHz mono input
    assert ("transcribe", 1, True, 16000, 1) in nemo_log
    assert progress.messages(60) == ["Transcribing with Parakeet v3 (nemo, attempt 1, batch=1)..."]


def test_nemo_error_that_is_not_oom_propagates(vocals, hub_dir, progress, monkeypatch):
    install_nemo(monkeypatch, [RuntimeError("checkpoint is corrupt")])
    install_onnx(monkeypatch, hub_dir, SCRIPT)
    with pytest.raises(RuntimeError, match="checkpoint is corrupt"):
        parakeet.transcribe(vocals, "cuda", "en")
    assert len(progress.calls) == 1


def test_silent_stem_is_empty_output(vocals, hub_dir, progress, monkeypatch):
    install_onnx(monkeypatch, hub_dir, {})
    with pytest.raises(parakeet.ParakeetEmptyOutputError) as err:
        parakeet.transcribe(vocals, "cpu", "fr")
    assert str(err.value) == "Parakeet backend 'onnx' produced no words for lang='fr'"
    assert isinstance(err.value, analyzer_errors.AnalyzerError)


def test_failed_conversion_propagates_and_leaves_no_folder(tmp_path, vocals, hub_dir, progress,
                                                            monkeypatch):
    install_onnx(monkeypatch, hub_dir, SCRIPT)
    with pytest.raises(subprocess.CalledProcessError):
        parakeet.transcribe(tmp_path / "missing.wav", "cpu", "en")
    assert os.listdir(tempfile.tempdir) == []


R = TimestampedResult


@pytest.mark.parametrize(
    "result, expected",
    [
        pytest.param(
            R(" Hello world", [0.0, 0.5], [" Hello", " world"]),
            [("Hello", 0.0, 0.5), ("world", 0.5, 3.0)],
            id="one-piece-words",
        ),
        pytest.param(
            R("Hello.", [0.2, 0.4, 0.6], ["Hel", "lo", "."]),
            [("Hello.", 0.2, 3.0)],
            id="first-piece-without-mark-opens-a-word",
        ),
        pytest.param(
            R("a b", [1.0, 1.0, 1.0], [" ", "a", " b"]),
            [("a", 1.0, 1.0), ("b", 1.0, 3.0)],
            id="bare-mark-and-equal-times",
        ),
        pytest.param(
            [R("a", [0.0], [" a"]), R("b", [1.0], [" b"])],
            [("a", 0.0, 3.0), ("b", 1.0, 3.0)],
            id="list-of-results",
        ),
        pytest.param(R("late", [3.5], [" late"]), [("late", 3.5, 3.5)], id="ends-no-earlier-than-start"),
        pytest.param(R("ab", None, ["a", "b"]), [], id="no-times"),
        pytest.param(R(""), [], id="nothing-heard"),
    ],
)
def test_extract_words_from_onnx_result(result, expected):
    words = parakeet._extract_words_from_onnx_result(result, 3.0)
    assert [(w["word"], w["start"], w["end"]) for w in words] == expected
    assert all(isinstance(w["start"], float) and isinstance(w["end"], float) for w in words)


def test_free_models_hard_frees(freed):
    parakeet.free_models()
    assert freed == ["parakeet_free_models"]
