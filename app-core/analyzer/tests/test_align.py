"""The lyrics aligner from the lyrics file to the transcript body, with the models faked at the
package boundary (WhisperX, the Qwen aligner's transformers classes, the CTC kernel)."""

import json

import numpy as np
import pytest
from nltk.tokenize.punkt import PunktSentenceTokenizer

import align
import audio
import ctc_align
import whisper_compat
from align_fakes import EN_DICT, SR, FakeTransformers, FakeWhisperX, install_ctc_kernel, sing
from analyzer_errors import ParameterError

VOCALS = "vocals.wav"


def loud(seconds):
    """A vocal stem that sings all the way through: no silences, the whole song as the region."""
    t = np.arange(int(seconds * SR)) / SR
    return (0.2 * np.sin(2 * np.pi * 220 * t)).astype(np.float32)


@pytest.fixture
def lyrics(tmp_path):
    def write(lines, windows=None, **extra):
        data = {"lines": lines, **extra}
        if windows is not None:
            data["windows"] = windows
        path = tmp_path / "0123_lyrics.json"
        path.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
        return str(path)

    return write


@pytest.fixture
def whisperx(monkeypatch, analyzer_state):
    return FakeWhisperX(audio={VOCALS: loud(20)}).install(monkeypatch)


def run(path, *, language="en", **kwargs):
    return align.align_lyrics(path, VOCALS, "cpu", language_override=language, **kwargs)


def texts(result):
    return [s["text"] for s in result["segments"]]


def test_lines_are_aligned_as_one_piece_and_come_back_as_written(whisperx, lyrics, progress_log, capsys):
    result = run(lyrics(["  Hello world ", "", "again and {again|AGAIN}"]))

    (call,) = whisperx.align_calls
    assert call["segments"] == [{"text": "Hello world again and again", "start": 0.0, "end": 20.0}]
    assert result["language"] == "en" and result["source"] == "lyrics"
    assert texts(result) == ["Hello world", "again and again"]
    words = [w for s in result["segments"] for w in s["words"]]
    assert [(w["word"], w["start"], w["end"]) for w in words] == [
        ("Hello", 0.0, 4.0), ("world", 4.0, 8.0), ("again", 8.0, 12.0), ("and", 12.0, 16.0), ("again", 16.0, 20.0),
    ]
    assert words[-1]["reading"] == "AGAIN" and "reading" not in words[2]
    assert [pct for pct, _ in progress_log] == [55, 56, 59, 80, 90]
    assert progress_log[-1] == (90, "Alignment complete: 2 segments, lang=en")
    out = capsys.readouterr().out
    for line in ("Lyrics loaded: 3 lines", "Lyric notes: 1", "Vocals audio loaded: 320000 samples (20.0s)",
                 "Using language override: 'en'", "First segment: 'Hello world'", "Last segment: 'again and again'"):
        assert "[quillborant:LOG] " + line in out


def test_windows_follow_their_lines_past_an_empty_one(whisperx, lyrics, capsys):
    result = run(lyrics(["one two", " ", "three four"], [{"start": 1, "end": 3}, {"start": 4, "end": 5},
                                                         {"start": "6", "end": "8"}]))

    (call,) = whisperx.align_calls
    assert call["segments"] == [
        {"text": "one two", "start": 0.5, "end": 3.5},
        {"text": "three four", "start": 5.5, "end": 8.5},
    ]
    assert texts(result) == ["one two", "three four"]
    assert [[(w["word"], w["start"], w["end"]) for w in s["words"]] for s in result["segments"]] == [
        [("one", 0.5, 2.0), ("two", 2.0, 3.5)],
        [("three", 5.5, 7.0), ("four", 7.0, 8.5)],
    ]
    assert "Line timings provided: aligning words within 2 line windows" in capsys.readouterr().out


@pytest.mark.parametrize(
    "windows, expected, message",
    [
        pytest.param(None, None, None, id="absent"),
        pytest.param([[0, 1]], None, "they don't match the lyric lines", id="one-fewer"),
        pytest.param({"start": 0, "end": 1}, None, "they don't match the lyric lines", id="not-an-array"),
        pytest.param([{"start": 0}, {"start": 1, "end": 2}], None, "malformed window", id="missing-end"),
        pytest.param([{"start": 0, "end": "soon"}, {"start": 1, "end": 2}], None, "malformed window", id="not-a-number"),
        pytest.param([[0, 1], {"start": 1, "end": 2}], None, "malformed window", id="not-an-object"),
        pytest.param([{"start": 0, "end": 1}, {"start": 2, "end": 2}], None, "invalid window", id="end-equals-start"),
        pytest.param([{"start": -1, "end": 1}, {"start": 1, "end": 2}], None, "invalid window", id="negative-start"),
        pytest.param([{"start": 0, "end": "inf"}, {"start": 1, "end": 2}], None, "invalid window", id="not-finite"),
        pytest.param([{"start": "0.5", "end": 1}, {"start": 1, "end": 2.25}], [(0.5, 1.0), (1.0, 2.25)], None,
                     id="numbers-as-text"),
    ],
)
def test_line_window_validation(capsys, windows, expected, message):
    assert align._line_windows(windows, 2) == expected
    out = capsys.readouterr().out
    assert out == ("" if message is None else f"[quillborant:LOG] Ignoring line timings: {message}\n")


def test_bad_windows_align_the_song_as_a_whole(whisperx, lyrics):
    run(lyrics(["a", "b"], [{"start": 1, "end": 1}, {"start": 2, "end": 3}]))
    assert whisperx.align_calls[0]["segments"] == [{"text": "a b", "start": 0.0, "end": 20.0}]


@pytest.mark.parametrize(
    "override, detected",
    [
        pytest.param(" UND ", True, id="und-with-blanks"),
        pytest.param("Unknown", True, id="unknown-any-case"),
        pytest.param("", True, id="empty"),
        pytest.param(None, True, id="none"),
        pytest.param("de", False, id="override"),
    ],
)
def test_language_override_or_detection(whisperx, lyrics, progress_log, override, detected):
    whisperx.language_votes = ("de", 0.8)
    result = run(lyrics(["guten Tag"]), language=override, model_name="small")
    assert result["language"] == "de"
    if detected:
        assert whisperx.model_loads == [{"name": "small", "device": "cpu", "compute_type": "float32",
                                         "task": "transcribe"}]
        assert (58, "Detecting language...") in progress_log and (59, "Detected language: de") in progress_log
    else:
        assert whisperx.model_loads == [] and (59, "Language override: de") in progress_log


def test_lyrics_without_a_line_still_detect_the_language(whisperx, lyrics):
    result = run(lyrics(["", "   "]), language=None)
    assert result == {"language": "en", "segments": [], "source": "lyrics"}
    assert whisperx.model_loads and not whisperx.align_calls


@pytest.mark.parametrize(
    "content, error",
    [
        pytest.param("{not json", json.JSONDecodeError, id="invalid-json"),
        pytest.param("[]", ParameterError, id="not-an-object"),
        pytest.param('{"lines": "one line"}', ParameterError, id="lines-not-an-array"),
        pytest.param('{"lines": ["a", null]}', ParameterError, id="line-not-a-text"),
        pytest.param(None, FileNotFoundError, id="missing"),
    ],
)
def test_unreadable_lyrics_fail_the_song(whisperx, tmp_path, content, error):
    path = tmp_path / "lyrics.json"
    if content is not None:
        path.write_text(content, encoding="utf-8")
    with pytest.raises(error):
        run(str(path))


def test_missing_lines_key_counts_as_no_lines(whisperx, lyrics):
    assert run(lyrics(None))["segments"] == []


def test_chinese_lines_align_per_character_with_notes(whisperx, lyrics, capsys):
    result = run(lyrics(["{行|háng}走", "你好，世界"]), language="zh")

    (call,) = whisperx.align_calls
    assert call["segments"] == [{"text": "行走你好世界", "start": 0.0, "end": 20.0}]
    assert texts(result) == ["行走", "你好，世界"]
    assert [[(w["word"], w.get("reading")) for w in s["words"]] for s in result["segments"]] == [
        [("行走", "háng zǒu")],
        [("你好，", "nǐ hǎo"), ("世界", "shì jiè")],
    ]
    assert "CJK alignment input: 6 chars across 2 non-empty lines (lang=zh, model=default)" in capsys.readouterr().out


def test_cantonese_aligns_with_the_chinese_model_and_reads_jyutping(whisperx, lyrics):
    result = run(lyrics(["你好"]), language="yue")
    assert whisperx.align_calls[0]["language"] == "zh"
    assert result["language"] == "yue"
    assert result["segments"][0]["words"][0]["reading"] == "nei hou"


def test_words_stretched_over_a_silence_are_cut_to_their_sung_part(analyzer_state):
    samples = loud(80)
    samples[31 * SR : 72 * SR] = 0.0
    assert audio.silent_gaps(samples) == [(31.0, 72.0)]
    segments = [
        {"text": "a b", "start": 30.0, "end": 76.0,
         "words": [{"word": "a", "start": 30.0, "end": 75.0}, {"word": "b", "start": 75.0, "end": 76.0}]},
        {"text": "c", "start": 40.0, "end": 50.0, "words": [{"word": "c", "start": 40.0, "end": 50.0}]},
        {"text": "d", "start": 76.0, "end": 78.0, "words": [{"word": "d", "start": 73.0, "end": 78.0}]},
    ]
    align._trim_words_to_vocals(segments, samples)
    assert [(s["start"], s["end"], [(w["start"], w["end"]) for w in s["words"]]) for s in segments] == [
        (72.0, 76.0, [(72.0, 75.0), (75.0, 76.0)]),
        (40.0, 50.0, [(40.0, 50.0)]),  # wholly inside the silence: left alone
        (73.0, 78.0, [(73.0, 78.0)]),  # untouched word, but bounds follow the words again
    ]


def test_ctc_backend_end_to_end_with_windows_and_sentences(monkeypatch, lyrics, analyzer_state):
    """The real CTC aligner on synthetic singing: a window whose line holds two sentences comes
    back as two output segments, and both still belong to that line."""
    import nltk.tokenize

    install_ctc_kernel(monkeypatch)
    ctc_align._sentence_splitter.cache_clear()
    monkeypatch.setattr(nltk.tokenize, "PunktTokenizer", lambda language: PunktSentenceTokenizer())
    samples = sing(EN_DICT, [("stop", 1.0, 1.6), ("go on", 2.0, 2.8), ("come back", 5.0, 6.0)], 10.0)
    samples[samples == 0] = 0.001  # quiet, not silent: nothing for the trimming to cut
    FakeWhisperX(audio={VOCALS: samples}).install(monkeypatch)
    whisper_compat.set_align_backend("ctc")

    result = run(lyrics(["Stop. Go on.", "Come back"], [{"start": 1.0, "end": 3.0}, {"start": 5.0, "end": 6.0}]))
    ctc_align._sentence_splitter.cache_clear()

    assert texts(result) == ["Stop. Go on.", "Come back"]
    first, second = result["segments"]
    assert [w["word"] for w in first["words"]] == ["Stop.", "Go", "on."]
    assert first["words"][0]["start"] == pytest.approx(1.0, abs=0.02)
    assert first["words"][1]["start"] == pytest.approx(2.0, abs=0.02)
    assert first["words"][-1]["end"] == 3.0  # held to the window end
    assert [w["word"] for w in second["words"]] == ["Come", "back"]
    assert second["words"][0]["start"] == pytest.approx(5.0, abs=0.02)


# --- the Qwen path ----------------------------------------------------------------------------


@pytest.fixture
def qwen(monkeypatch, whisperx):
    whisper_compat.set_align_backend("qwen")
    monkeypatch.setattr(whisper_compat, "detect_device", lambda: "cpu")
    return FakeTransformers().install(monkeypatch)


def test_qwen_path_aligns_each_window(qwen, whisperx, lyrics, capsys):
    result = run(lyrics(["one two", "three"], [{"start": 1, "end": 3}, {"start": 5, "end": 6}]))
    assert not whisperx.align_calls
    assert texts(result) == ["one two", "three"]
    assert [[(w["word"], w["start"], w["end"]) for w in s["words"]] for s in result["segments"]] == [
        [("one", 0.3, 2.0), ("two", 2.0, 3.7)],  # slice 0.3..3.7 s (window padded, then slice padded)
        [("three", 4.3, 6.7)],
    ]
    assert "Qwen lyrics alignment: 2 lines, 3 tokens" in capsys.readouterr().out


def test_qwen_path_splits_one_piece_at_line_boundaries(qwen, whisperx, lyrics):
    qwen.plan["上塔\n北京"] = [("上", 1.0, 1.5), ("塔北", 2.0, 2.8), ("京", 3.0, 3.5)]
    result = run(lyrics(["上塔", "北京"]), language="zh")
    assert [[(w["word"], w["start"], w["end"]) for w in s["words"]] for s in result["segments"]] == [
        [("上", 1.0, 1.5), ("塔", 2.0, 2.4)],
        [("北", 2.4, 2.8), ("京", 3.0, 3.5)],
    ]


@pytest.mark.parametrize(
    "language, seconds, messages, unavailable",
    [
        pytest.param("nl", 20, [], False, id="unsupported-language-skips-qwen-quietly"),
        pytest.param("ko", 290, ["Qwen aligner unsupported: segment spans 290s, exceeds qwen aligner cap 285s"],
                     True, id="whole-song-too-long"),
    ],
)
def test_qwen_path_falls_back_to_wav2vec2(qwen, whisperx, lyrics, capsys, language, seconds, messages, unavailable):
    whisperx.audio[VOCALS] = loud(seconds)
    result = run(lyrics(["hallo"]), language=language)
    assert len(whisperx.align_calls) == 1 and texts(result) == ["hallo"]
    assert qwen.loads == []
    out = capsys.readouterr().out
    for message in messages:
        assert "[quillborant:LOG] " + message in out
    assert ("Qwen lyrics alignment unavailable; falling back to wav2vec2 path" in out) == unavailable


def test_qwen_failure_or_empty_result_falls_back(qwen, whisperx, lyrics, monkeypatch, capsys):
    qwen.plan["hello"] = []  # nothing timed
    run(lyrics(["hello"]))
    assert len(whisperx.align_calls) == 1

    def broken(model_id, dtype=None):
        raise OSError("model download failed")

    monkeypatch.setattr(qwen.module.AutoModelForTokenClassification, "from_pretrained", broken)
    run(lyrics(["hello"]))
    assert len(whisperx.align_calls) == 2
    assert "Qwen aligner failed: model download failed" in capsys.readouterr().out
