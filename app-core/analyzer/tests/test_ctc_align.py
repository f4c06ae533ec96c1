import numpy as np
import pytest
import torch
from nltk.tokenize.punkt import PunktSentenceTokenizer

import ctc_align
from align_fakes import (
    EN_DICT,
    EN_META,
    SR,
    ZH_DICT,
    ZH_META,
    EmissionModel,
    FakeWhisperX,
    install_ctc_kernel,
    sing,
)
from analyzer_errors import AnalyzerError, ParameterError
from model_download import ModelDownloadError


@pytest.fixture(autouse=True)
def kernel(monkeypatch):
    install_ctc_kernel(monkeypatch)


@pytest.fixture(autouse=True)
def sentence_splitter(monkeypatch):
    """punkt's algorithm without its downloaded data: splits at a full stop before a capital."""
    import nltk.tokenize

    ctc_align._sentence_splitter.cache_clear()
    monkeypatch.setattr(nltk.tokenize, "PunktTokenizer", lambda language: PunktSentenceTokenizer())
    yield
    ctc_align._sentence_splitter.cache_clear()


def en_model():
    return EmissionModel(len(EN_DICT))


def align(segments, samples, meta=EN_META, model=None):
    model = model or EmissionModel(len(meta["dictionary"]), meta["type"])
    return ctc_align.ctc_align(segments, model, meta, samples, "cpu")


def near(value):
    return pytest.approx(value, abs=0.021)  # one emission frame


def test_words_are_timed_where_they_are_sung():
    samples = sing(EN_DICT, [("hold me", 1.0, 2.4)], 4.0)
    result = align([{"text": "hold me", "start": 0.0, "end": 4.0, "avg_logprob": -0.3}], samples)

    (segment,) = result["segments"]
    assert segment["text"] == "hold me" and segment["avg_logprob"] == -0.3
    hold, me = segment["words"]
    assert hold["word"] == "hold" and me["word"] == "me"
    assert hold["start"] == near(1.0) and hold["end"] < me["start"] < me["end"] <= 2.4
    assert segment["start"] == hold["start"] and segment["end"] == me["end"]
    assert 0 < hold["score"] <= 1
    assert result["word_segments"] == segment["words"]


def test_hyphen_is_the_blank_glyph_and_stays_inside_its_word():
    samples = sing(EN_DICT, [("round-abouts", 1.0, 2.0)], 3.0)
    (segment,) = align([{"text": "round-abouts", "start": 0.0, "end": 3.0}], samples)["segments"]
    (word,) = segment["words"]
    assert word["word"] == "round-abouts"
    assert word["start"] == near(1.0) and word["end"] == near(2.0 - 0.25 / 11)


def test_character_outside_the_dictionary_aligns_against_the_wildcard():
    samples = sing(EN_DICT, [("café ok", 1.0, 2.0)], 3.0, stand_in={"é": EN_DICT["e"]})
    cafe, ok = align([{"text": "café ok", "start": 0.0, "end": 3.0}], samples)["segments"][0]["words"]
    assert cafe["word"] == "café" and ok["start"] > cafe["end"]


def test_sentences_become_segments_and_chinese_characters_words():
    samples = sing(EN_DICT, [("stop", 1.0, 1.4), ("go on", 2.0, 2.6)], 3.0)
    stop, go_on = align([{"text": "Stop. Go on.", "start": 0.0, "end": 3.0}], samples)["segments"]
    assert (stop["text"], [w["word"] for w in stop["words"]]) == ("Stop.", ["Stop."])
    assert (go_on["text"], [w["word"] for w in go_on["words"]]) == ("Go on.", ["Go", "on."])
    assert stop["end"] < go_on["start"]

    samples = sing(ZH_DICT, [("你好", 0.5, 1.3)], 2.0)
    (segment,) = align([{"text": "你好", "start": 0.0, "end": 2.0}], samples, ZH_META)["segments"]
    ni, hao = segment["words"]
    assert (ni["word"], hao["word"]) == ("你", "好")
    assert ni["start"] == near(0.5) and hao["start"] == near(0.9) and ni["end"] <= hao["start"]
    assert segment["text"] == "你好"


def test_word_without_targets_is_interpolated_from_its_sentence():
    samples = sing(EN_DICT, [("a b", 1.0, 2.0)], 3.0)
    a, dash, b = align([{"text": "a - b", "start": 0.0, "end": 3.0}], samples)["segments"][0]["words"]
    assert dash["word"] == "-" and "score" not in dash
    # nearest neighbour, a tie going to the earlier word
    assert (dash["start"], dash["end"]) == (a["start"], a["end"])
    assert b["start"] > a["end"]


def test_segment_offset_and_a_path_through_a_later_segment():
    samples = sing(EN_DICT, [("one", 1.0, 1.6), ("two", 5.0, 5.6)], 7.0)
    one, two = align(
        [{"text": "one", "start": 0.5, "end": 2.5}, {"text": "two", "start": 4.0, "end": 6.5}], samples
    )["segments"]
    assert one["words"][0]["start"] == near(1.0)
    assert two["words"][0]["start"] == near(5.0) and two["words"][0]["end"] == near(5.6 - 0.05)


@pytest.mark.parametrize(
    "text, start, end, message",
    [
        pytest.param(" --- ", 0.0, 2.0, "ctc-align: no in-dictionary chars in segment (' --- '), "
                     "resorting to original", id="no-targets"),
        pytest.param("late", 3.0, 4.0, "ctc-align: segment start 3.0s", id="start-beyond-audio"),
        pytest.param("far too many letters", 0.0, 0.2, "ctc-align: forced_align raised: ",
                     id="more-targets-than-frames"),
    ],
)
def test_unalignable_segment_comes_back_whole_without_words(capsys, text, start, end, message):
    samples = sing(EN_DICT, [("ok", 0.5, 1.0)], 3.0)
    before = {"text": "ok", "start": 0.0, "end": 2.0}
    segment = {"text": text, "start": start, "end": end}
    result = align([before, segment], samples)

    assert result["segments"][-1] == {"text": text, "start": start, "end": end, "words": []}
    assert result["segments"][0]["words"][0]["word"] == "ok"
    out = capsys.readouterr().out
    assert "[quillborant:LOG] " + message in out
    if "raised" in message:
        assert "ctc-align: forced_align failed for segment ('far too many letters'), resorting to original" in out


def test_slice_shorter_than_the_model_accepts_is_padded_and_its_length_told():
    model = en_model()
    samples = sing(EN_DICT, [("a", 1.0, 1.01)], 2.0)
    align([{"text": "a", "start": 1.0, "end": 1.01}], samples, model=model)
    (call,) = model.calls
    assert call["samples"].shape == (400,)
    assert not call["samples"][160:].any()
    assert call["lengths"].tolist() == [160]

    hf = EmissionModel(len(ZH_DICT), "huggingface")
    align([{"text": "你", "start": 0.0, "end": 0.01}], np.zeros(SR, dtype=np.float32), ZH_META, hf)
    assert hf.calls[0]["samples"].shape == (400,) and hf.calls[0]["lengths"] is None


def test_audio_as_tensor_or_path(monkeypatch):
    samples = sing(EN_DICT, [("yes", 1.0, 1.5)], 2.0)
    FakeWhisperX(audio={"vocals.wav": samples}).install(monkeypatch)
    segment = {"text": "yes", "start": 0.0, "end": 2.0}
    by_path = align([segment], "vocals.wav")
    by_tensor = align([segment], torch.from_numpy(samples).unsqueeze(0))
    assert by_path == by_tensor == align([segment], samples)


@pytest.mark.parametrize(
    "kwargs, meta, error, message",
    [
        pytest.param({}, dict(EN_META, type="onnx"), AnalyzerError, "Align model of type onnx not supported.",
                     id="model-type"),
        pytest.param({"interpolate_method": "cubic"}, EN_META, ParameterError, "interpolate_method", id="method"),
    ],
)
def test_refused_inputs(kwargs, meta, error, message):
    with pytest.raises(error, match=message):
        ctc_align.ctc_align([{"text": "a", "start": 0, "end": 1}], en_model(), meta, np.zeros(SR), "cpu", **kwargs)


def test_model_errors_propagate():
    def out_of_memory(waveform, lengths=None):
        raise RuntimeError("CUDA out of memory")

    with pytest.raises(RuntimeError, match="out of memory"):
        ctc_align.ctc_align([{"text": "a", "start": 0, "end": 1}], out_of_memory, EN_META, np.zeros(SR), "cpu")


def test_blank_column_comes_from_pad_or_space():
    assert ctc_align._blank_id(EN_DICT) == 0
    assert ctc_align._blank_id({"a": 0, "b": 1, "[pad]": 2}) == 2
    assert ctc_align._blank_id({"[pad]": 1, " ": 3, "a": 0}) == 3


@pytest.mark.parametrize(
    "values, method, expected",
    [
        pytest.param([None, 1.0, None, None, 4.0, None], "nearest", [1.0, 1.0, 1.0, 4.0, 4.0, 4.0], id="nearest"),
        pytest.param([1.0, None, None, 4.0], "linear", [1.0, 2.0, 3.0, 4.0], id="linear"),
        pytest.param([None, 2.0, None], "nearest", [2.0, 2.0, 2.0], id="single-value"),
        pytest.param([None, None], "nearest", [None, None], id="nothing-to-fill-from"),
    ],
)
def test_interpolation_fills_only_missing_values(values, method, expected):
    assert ctc_align._interpolate_nans(values, method) == expected


def test_sentence_data_is_fetched_once_when_missing(monkeypatch):
    import nltk
    import nltk.tokenize

    ctc_align._sentence_splitter.cache_clear()
    attempts, downloads = [], []

    def punkt(language):
        attempts.append(language)
        if len(attempts) == 1:
            raise LookupError("punkt_tab not found")
        return PunktSentenceTokenizer()

    monkeypatch.setattr(nltk.tokenize, "PunktTokenizer", punkt)
    monkeypatch.setattr(nltk, "download", lambda name, **options: downloads.append((name, options)))
    samples = sing(EN_DICT, [("hallo", 0.5, 1.0)], 2.0)
    align([{"text": "hallo", "start": 0.0, "end": 2.0}], samples, dict(EN_META, language="nl"))
    align([{"text": "hallo", "start": 0.0, "end": 2.0}], samples, dict(EN_META, language="xx"))
    assert attempts == ["dutch", "dutch", "english"]
    assert downloads == [("punkt_tab", {"quiet": True, "raise_on_error": True})]


def test_failed_sentence_data_download_names_the_data(monkeypatch):
    import nltk
    import nltk.tokenize

    ctc_align._sentence_splitter.cache_clear()

    def missing(language):
        raise LookupError("punkt_tab not found")

    def download(name, quiet=False, raise_on_error=False):
        # What the downloader raises when asked to (it refuses to be pointed at this machine,
        # so the real one cannot be run against a local port).
        assert raise_on_error
        raise ValueError(f"Error loading {name}: <urlopen error [Errno -2] Name or service not known>")

    monkeypatch.setattr(nltk.tokenize, "PunktTokenizer", missing)
    monkeypatch.setattr(nltk, "download", download)
    with pytest.raises(ModelDownloadError) as error:
        ctc_align._sentence_splitter("english")
    assert str(error.value) == (
        "Download of the sentence splitter data 'punkt_tab' failed: "
        "Error loading punkt_tab: <urlopen error [Errno -2] Name or service not known>"
    )
    ctc_align._sentence_splitter.cache_clear()
