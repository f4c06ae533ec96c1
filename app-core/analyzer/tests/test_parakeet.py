import os
import subprocess
import tempfile
import types

import pytest

import analyzer_errors
import analyzer_progress
import gpu
import parakeet
from transcribe_fakes import Recorder, install_nemo, install_onnx, nemo_output, oom, write_wav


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


ONNX_WORDS = {"word_timestamps": [
    {"word": " Hello ", "start": 0.12345, "end": 0.5},
    {"word": "world", "start": 0.6, "end": 1.00049},
]}


@pytest.mark.parametrize(
    "language, supported",
    [("EN", True), ("pt", True), ("uk", True), ("ja", False), ("ko", False), ("", False),
     (None, False)],
)
def test_is_supported(language, supported):
    assert parakeet.is_supported(language) is supported


def test_cpu_runs_onnx_on_a_converted_input(vocals, progress, monkeypatch):
    log = install_onnx(monkeypatch, ONNX_WORDS)
    cleanups = []

    words, backend = parakeet.transcribe(vocals, "cpu", "en", cleanup_fn=lambda: cleanups.append(1))

    assert backend == "onnx"
    assert words == [
        {"word": "Hello", "start": 0.123, "end": 0.5},
        {"word": "world", "start": 0.6, "end": 1.0},
    ]
    assert progress.calls == [(60, "Transcribing with Parakeet v3 (onnx)...")]
    assert log[0] == (
        "load", parakeet.ONNX_MODEL_ID,
        {"quantization": "int8", "providers": ["CPUExecutionProvider"]},
    )
    # ffmpeg turned the 44.1 kHz stem into 16 kHz mono before recognition
    assert log[1] == ("recognize", 16000, 1, "parakeet_input.wav")
    assert cleanups == [1]
    assert os.listdir(tempfile.tempdir) == []


@pytest.mark.parametrize(
    "accepts, loaded_with",
    [
        pytest.param(("providers",), {"providers": ["CPUExecutionProvider"]}, id="no-quantization"),
        pytest.param((), {}, id="defaults-only"),
    ],
)
def test_onnx_load_steps_down_for_older_runtimes(vocals, progress, monkeypatch, accepts, loaded_with):
    log = install_onnx(monkeypatch, ONNX_WORDS, accepts=accepts)
    parakeet.transcribe(vocals, "cpu", "en")
    assert log[0] == ("load", parakeet.ONNX_MODEL_ID, loaded_with)


def test_cuda_two_ooms_fall_back_to_onnx_with_halved_batch(vocals, progress, freed, monkeypatch):
    nemo_log = install_nemo(monkeypatch, [oom(), oom()])
    install_onnx(monkeypatch, ONNX_WORDS)
    cleanups = []

    words, backend = parakeet.transcribe(
        vocals, "cuda", "de", batch_size=8, cleanup_fn=lambda: cleanups.append(1)
    )

    assert backend == "onnx-cpu-fallback"
    assert [w["word"] for w in words] == ["Hello", "world"]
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


def test_nemo_error_that_is_not_oom_propagates(vocals, progress, monkeypatch):
    install_nemo(monkeypatch, [RuntimeError("checkpoint is corrupt")])
    install_onnx(monkeypatch, ONNX_WORDS)
    with pytest.raises(RuntimeError, match="checkpoint is corrupt"):
        parakeet.transcribe(vocals, "cuda", "en")
    assert len(progress.calls) == 1


def test_timeless_result_is_empty_output(vocals, progress, monkeypatch):
    install_onnx(monkeypatch, {"timestamps": [0.1, 0.2], "tokens": ["a", "b"], "text": "ab"})
    with pytest.raises(parakeet.ParakeetEmptyOutputError) as err:
        parakeet.transcribe(vocals, "cpu", "fr")
    assert str(err.value) == "Parakeet backend 'onnx' produced no words for lang='fr'"
    assert isinstance(err.value, analyzer_errors.AnalyzerError)


def test_failed_conversion_propagates_and_leaves_no_folder(tmp_path, vocals, progress, monkeypatch):
    install_onnx(monkeypatch, ONNX_WORDS)
    with pytest.raises(subprocess.CalledProcessError):
        parakeet.transcribe(tmp_path / "missing.wav", "cpu", "en")
    assert os.listdir(tempfile.tempdir) == []


def _obj(**fields):
    return types.SimpleNamespace(**fields)


@pytest.mark.parametrize(
    "result, expected",
    [
        pytest.param(ONNX_WORDS, [("Hello", 0.12345, 0.5), ("world", 0.6, 1.00049)], id="mapping"),
        pytest.param(
            [{"words": [{"text": "a", "start": 0, "end": 1}]},
             _obj(word_timestamps=None, words=[], timestamps=[_obj(token=" b", start=1, end=2)])],
            [("a", 0.0, 1.0), ("b", 1.0, 2.0)],
            id="list-of-mapping-and-object",
        ),
        pytest.param(
            {"word_timestamps": [], "words": [{"word": "x", "start": 0, "end": 1}]},
            [("x", 0.0, 1.0)],
            id="first-non-empty-list",
        ),
        pytest.param(
            {"words": [{"word": " ", "start": 0, "end": 1}, {"word": "y", "start": 0},
                       {"word": "z", "end": 1}, {"word": "ok", "start": 2, "end": 3}]},
            [("ok", 2.0, 3.0)],
            id="blank-or-untimed-skipped",
        ),
        pytest.param(_obj(text="no list"), [], id="no-word-list"),
    ],
)
def test_extract_words_from_onnx_result(result, expected):
    words = parakeet._extract_words_from_onnx_result(result)
    assert [(w["word"], w["start"], w["end"]) for w in words] == expected
    assert all(isinstance(w["start"], float) for w in words)


def test_free_models_hard_frees(freed):
    parakeet.free_models()
    assert freed == ["parakeet_free_models"]
