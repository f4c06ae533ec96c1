import numpy as np
import pytest
import torch

import qwen_align
import whisper_compat
from align_fakes import SR, FakeTransformers
from qwen_align import QwenUnsupportedError


@pytest.fixture
def transformers(monkeypatch):
    return FakeTransformers().install(monkeypatch)


def silence(seconds):
    return np.zeros(int(seconds * SR), dtype=np.float32)


def test_unsupported_language_is_refused_before_loading(transformers):
    with pytest.raises(QwenUnsupportedError, match="language 'nl' not supported by qwen aligner"):
        qwen_align.qwen_align([{"text": "hallo", "start": 0.0, "end": 1.0}], silence(2), "nl", "cpu")
    assert transformers.loads == []
    assert qwen_align.is_supported("yue") and not qwen_align.is_supported("nl")


def test_tokens_come_back_in_song_time(transformers, capsys):
    transformers.plan["hold me"] = [("hold", 0.5, 0.9), ("me", 1.2, 1.1)]
    result = qwen_align.qwen_align([{"text": " hold me ", "start": 10.0, "end": 12.0}], silence(20), "en", "cpu")

    assert transformers.slices == [int(12.2 * SR) - int(9.8 * SR)]  # widened by 0.2 s each side
    (segment,) = result["segments"]
    assert segment == {
        "text": " hold me ",
        "start": 10.3,
        "end": 11.0,
        "words": [{"word": "hold", "start": 10.3, "end": 10.7}, {"word": "me", "start": 11.0, "end": 11.0}],
    }
    assert result["word_segments"] == segment["words"]
    assert transformers.loads == [{"model_id": qwen_align.QWEN_MODEL_ID, "dtype": torch.float32}]
    out = capsys.readouterr().out
    assert "Loading Qwen forced aligner on cpu (float32)" in out
    assert "Qwen alignment: 1/1 segments aligned, 2 tokens (lang=en)" in out


def test_every_input_segment_answers_in_place(transformers):
    segments = [
        {"text": "one", "start": 1.0, "end": 2.0},
        {"text": "   ", "start": 3.0, "end": 4.0},  # blank
        {"text": "tiny", "start": 5.0, "end": 4.6},  # widened: 4.8 to 5.2 s, too short
        {"text": "past the end", "start": 30.0, "end": 31.0},  # nothing left after widening
        {"text": "two", "start": 6.0, "end": 7.0},
    ]
    result = qwen_align.qwen_align(segments, silence(10), "en", "cpu")
    assert [(s["text"], bool(s["words"])) for s in result["segments"]] == [
        ("one", True), ("   ", False), ("tiny", False), ("past the end", False), ("two", True),
    ]
    assert result["segments"][1] == {"text": "   ", "start": 3.0, "end": 4.0, "words": []}


def test_segments_go_through_the_model_eight_at_a_time(transformers):
    segments = [{"text": f"w{k}", "start": k, "end": k + 0.8} for k in range(20)]
    qwen_align.qwen_align(segments, silence(21), "en", "cpu")
    assert [b["size"] for b in transformers.batches] == [8, 8, 4]
    assert len(transformers.loads) == 1


def test_one_overlong_segment_refuses_the_whole_call(transformers):
    segments = [{"text": "fine", "start": 1.0, "end": 2.0}, {"text": "whole song", "start": 100.0, "end": 390.0}]
    with pytest.raises(QwenUnsupportedError, match="segment spans 290s, exceeds qwen aligner cap 285s"):
        qwen_align.qwen_align(segments, silence(400), "en", "cpu")
    assert transformers.loads == []


def test_missing_bounds_default_to_the_whole_audio(transformers):
    (segment,) = qwen_align.qwen_align([{"text": "all"}], torch.zeros(1, 3 * SR), "en", "cpu")["segments"]
    assert transformers.slices == [3 * SR]
    assert (segment["start"], segment["end"]) == (0.0, 3.0)


@pytest.mark.parametrize(
    "device, oom_on, runs, cleanups, error",
    [
        pytest.param("cuda", {"cuda"}, ["cpu"], 1, None, id="cuda-oom-retries-on-cpu"),
        pytest.param("cuda", set(), ["cuda"], 0, None, id="cuda-fine"),
        pytest.param("cpu", {"cpu"}, [], 0, "out of memory", id="cpu-oom-raises"),
        pytest.param("cuda", {"cuda", "cpu"}, [], 1, "out of memory", id="cpu-retry-fails"),
    ],
)
def test_out_of_memory_falls_back_to_the_cpu_once(monkeypatch, device, oom_on, runs, cleanups, error):
    fake = FakeTransformers(oom_on=oom_on).install(monkeypatch)
    monkeypatch.setattr(whisper_compat, "detect_device", lambda: device)
    calls = []
    segments = [{"text": "hi", "start": 0.0, "end": 1.0}]
    if error:
        with pytest.raises(RuntimeError, match=error):
            qwen_align.qwen_align_with_cpu_fallback(segments, silence(2), "en", lambda: calls.append(1))
    else:
        qwen_align.qwen_align_with_cpu_fallback(segments, silence(2), "en", lambda: calls.append(1))
    assert [b["device"] for b in fake.batches] == runs
    assert len(calls) == cleanups
    expected_dtypes = {"cuda": torch.bfloat16, "cpu": torch.float32}
    assert [load["dtype"] for load in fake.loads] == [expected_dtypes[d] for d in ([device] + (["cpu"] if cleanups else []))]


def test_other_errors_are_not_retried(monkeypatch):
    FakeTransformers().install(monkeypatch)
    monkeypatch.setattr(whisper_compat, "detect_device", lambda: "cuda")
    with pytest.raises(QwenUnsupportedError):
        qwen_align.qwen_align_with_cpu_fallback([{"text": "x", "start": 0, "end": 1}], silence(1), "hi")


def test_inputs_reach_the_model_in_its_precision(monkeypatch):
    fake = FakeTransformers().install(monkeypatch)
    qwen_align.qwen_align([{"text": "hi", "start": 0.0, "end": 1.0}], silence(2), "en", "cuda")
    assert (fake.batches[0]["features"], fake.batches[0]["ids"]) == (torch.bfloat16, torch.long)
