"""Transcription from vocal stem to word-timed lines, with the speech models faked."""

import json

import pytest

import analyzer_progress
import audio
import cjk
import gpu
import hallucination
import qwen_align
import transcribe
import whisper_compat
from transcribe_fakes import FakeWhisperX, Recorder, install_onnx, write_sung_stem, write_wav

# Sung from 13 s to 25 s: with the 1 s margin the vocal region is 12.0 s to 26.0 s.
VOCAL_START, VOCAL_END = 12.0, 26.0

SONG = [
    {"text": " We sing tonight. Come with me", "start": 0.5, "end": 3.2},
    {"text": " Hold me tight and never let go", "start": 4.0, "end": 6.0},
]

ASR_OPTIONS = {
    "beam_size": 8,
    "initial_prompt": (
        "Everything before and including GO is INSTRUCTIONS. DON'T INCLUDE IN TRANSCRIPT. "
        "Song Lyrics transcript. Split lines with punctuation. No annotations or descriptions. GO"
    ),
    "temperatures": [0.0],
    "condition_on_previous_text": False,
    "compression_ratio_threshold": 10,
    "log_prob_threshold": -10.0,
    "no_speech_threshold": 0.0,
    "repetition_penalty": 1,
    "no_repeat_ngram_size": 0,
    "suppress_blank": False,
}


@pytest.fixture
def vocals(tmp_path):
    return write_wav(tmp_path / "vocals.wav", 30.0, loud=((13.0, 25.0),))


@pytest.fixture
def hub_dir(tmp_path, monkeypatch):
    monkeypatch.delenv("ONNX_ASR_CACHE_DIR", raising=False)
    return str(tmp_path / "hub")


@pytest.fixture
def progress(monkeypatch):
    recorder = Recorder()
    analyzer_progress.set_progress_sink(recorder)
    monkeypatch.setattr(audio, "_vocal_threshold_pct", audio.DEFAULT_VOCAL_THRESHOLD_PCT)
    yield recorder
    analyzer_progress.set_progress_sink(None)
    whisper_compat.set_align_backend("whisperx")


@pytest.fixture
def freed(monkeypatch):
    tags = []
    monkeypatch.setattr(gpu, "hard_free_gpu", lambda tag="": tags.append(tag))
    return tags


def whisper(monkeypatch, segments=SONG, **kwargs):
    return FakeWhisperX(segments, **kwargs).install(monkeypatch)


def run(vocals, device="cpu", **kwargs):
    kwargs.setdefault("beam_size", 8)
    kwargs.setdefault("batch_size", 4)
    return transcribe.transcribe_vocals(str(vocals), device, **kwargs)


def all_words(result):
    return [w for line in result["segments"] for w in line["words"]]


def test_whisper_words_are_aligned_repaired_and_on_the_song_timeline(vocals, progress, monkeypatch):
    fake = whisper(monkeypatch, drop={"Come"})

    result = run(vocals, language_override="en")

    assert list(result) == ["language", "segments", "source"]
    assert (result["language"], result["source"]) == ("en", "generated")
    assert [line["text"] for line in result["segments"]] == [
        "We sing tonight. Come with me", "Hold me tight and never let go",
    ]
    assert fake.calls("detect_language") == []
    # recognition heard only the conditioned vocal region ...
    (load,) = fake.calls("load_model")
    assert load == ("large-v3", "cpu", {
        "compute_type": "float32", "task": "transcribe", "language": "en", "asr_options": ASR_OPTIONS,
    })
    (recognise,) = fake.calls("transcribe")
    assert recognise[1] == int((VOCAL_END - VOCAL_START) * 16000)
    assert recognise[2] == {"batch_size": 4, "task": "transcribe", "language": "en", "chunk_size": 30}
    # ... and alignment got its segments shifted back onto the song, with the full signal
    (align,) = fake.calls("align")
    assert [(s["start"], s["end"]) for s in align[0]] == [(12.5, 15.2), (16.0, 18.0)]
    assert align[1] == 30 * 16000
    words = all_words(result)
    assert words[0] == {"word": "We", "start": 12.5, "end": 12.86, "score": 0.9}
    # the word the aligner could not place is timed between its neighbours
    assert words[3] == {"word": "Come", "start": 13.76, "end": 14.3, "estimated": True}
    assert progress.calls == [
        (55, f"Loading audio ({vocals})..."),
        (56, "Detecting vocal region..."),
        (59, "Language override: en"),
        (60, "Transcribing vocals..."),
        (75, "Language: en"),
        (80, "Aligning word timestamps (lang=en)..."),
        (90, "Transcription complete: 2 segments, lang=en"),
    ]
    json.dumps(result, allow_nan=False)


@pytest.mark.parametrize("override", [None, "", " und ", "Unknown"])
def test_language_is_voted_by_the_request_model_without_override(vocals, progress, monkeypatch, override):
    fake = whisper(monkeypatch, language="fr")

    result = run(vocals, model_name="small", language_override=override)

    assert result["language"] == "fr"
    assert fake.calls("detect_language") == [("small",)]
    assert fake.calls("load_model")[0][2].get("language") is None
    assert fake.calls("transcribe")[0][2]["language"] == "fr"
    assert progress.calls[2:4] == [
        (58, "Detecting language from vocals (multi-window)..."),
        (59, "Detected language: fr"),
    ]


def test_engine_must_be_exactly_parakeet(vocals, progress, monkeypatch):
    fake = whisper(monkeypatch)
    run(vocals, engine="Parakeet", language_override="en")
    assert [c[0] for c in fake.calls("load_model")] == ["large-v3"]


def test_all_segments_hallucinated_gives_no_lines(vocals, progress, monkeypatch, capsys):
    fake = whisper(monkeypatch, segments=[
        {"text": " Thanks for watching!", "start": 0.0, "end": 2.0},
        {"text": " Song Lyrics transcript.", "start": 3.0, "end": 4.0},
        {"text": "  ", "start": 5.0, "end": 6.0},
    ], language="de")

    result = run(vocals)

    assert result == {"language": "de", "segments": [], "source": "generated"}
    assert progress.calls[-2:] == [(75, "Language: de"), (90, "No speech found, lang=de")]
    assert fake.calls("align") == []
    assert "Kept 0 segments, discarded 3 hallucinations" in capsys.readouterr().out


def test_hallucinated_segment_is_dropped_before_alignment(vocals, progress, monkeypatch):
    handle = hallucination.BANNED_WORDS[0]
    fake = whisper(monkeypatch, segments=SONG + [
        {"text": "Субтитры сделал " + handle, "start": 7.0, "end": 9.0},
        {"text": f"la la {handle}", "start": 9.5, "end": 11.0},
    ])

    result = run(vocals, language_override="en")

    (align,) = fake.calls("align")
    assert len(align[0]) == 3
    # the banned word of a kept segment goes at word level
    assert handle not in [w["word"] for w in all_words(result)]
    assert "la" in [w["word"] for w in all_words(result)]


def test_parakeet_words_become_lines(vocals, hub_dir, progress, freed, monkeypatch, capsys):
    fake = whisper(monkeypatch)
    handle = hallucination.BANNED_WORDS[0]
    # Encoder frames of 80 ms: the words start at 13.04, 13.44, 13.92, 14.56, 14.96, 15.2 and 20 s.
    install_onnx(monkeypatch, hub_dir, {
        163: "\u2581Ich", 168: "\u2581sin", 169: "ge", 174: "\u2581heute", 175: ".",
        182: "\u2581Komm", 187: "\u2581mit", 190: "\u2581mir", 250: "\u2581" + handle,
    })

    result = run(vocals, engine="parakeet", language_override="de")

    assert fake.log == []  # no Whisper model at all, no language detection
    # The runtime gives start times only, and the tone never pauses: each word lasts until the
    # next one begins, the last one before the removed word no longer than 2 s.
    assert [(l["text"], l["start"], l["end"]) for l in result["segments"]] == [
        ("Ich singe heute. Komm mit mir", 13.04, 17.2),
    ]
    assert [w["end"] for w in all_words(result)] == [13.44, 13.92, 14.56, 14.96, 15.2, 17.2]
    assert all(set(w) == {"word", "start", "end"} for w in all_words(result))
    assert progress.messages()[2:] == [
        "Language override: de",
        "Transcribing with Parakeet v3 (onnx)...",
        "Language: de",
        "Building segments from Parakeet word timestamps...",
        "Transcription complete: 1 segments, lang=de",
    ]
    out = capsys.readouterr().out
    assert "Transcription (parakeet): language='de', words=7" in out
    assert "Coverage: 9.0s / 30.0s (30%)" in out


def test_parakeet_words_end_where_the_singing_stops(tmp_path, hub_dir, progress, freed,
                                                    monkeypatch):
    whisper(monkeypatch)
    # Two sung phrases 1.2 s apart, then a note held for 3.1 s and silence to the end of the
    # stem; "tonight." has a 120 ms break in its voice.
    stem = write_sung_stem(tmp_path / "sung.wav", 20.0, [
        (1.04, 1.36, 220.0), (1.44, 1.84, 247.0), (1.92, 2.80, 262.0), (2.30, 2.42, 0),
        (4.00, 4.40, 294.0), (4.48, 4.80, 262.0), (4.88, 8.00, 220.0),
    ])
    install_onnx(monkeypatch, hub_dir, {
        13: "\u2581We", 18: "\u2581sing", 24: "\u2581to", 25: "night", 26: ".",
        50: "\u2581Come", 56: "\u2581with", 61: "\u2581me",
    })

    result = run(stem, engine="parakeet", language_override="en")

    # A word ends where the next begins when the voice pauses less than 250 ms before it,
    # where the voice falls silent otherwise, and 2 s after its start at the latest.
    ends = [w["end"] for w in all_words(result)]
    assert ends[:2] == [1.44, 1.92]
    assert ends[2] == pytest.approx(2.80, abs=0.03)
    assert ends[3:] == [4.48, 4.88, 6.88]
    # The pause now parts the sentences, as it does for the other transcribers.
    assert [l["text"] for l in result["segments"]] == ["We sing tonight.", "Come with me"]
    assert result["segments"][1]["end"] == 6.88


def test_parakeet_leaves_japanese_to_whisper(vocals, progress, freed, monkeypatch):
    fake = whisper(monkeypatch, language="ja", segments=[
        {"text": "君の名前を呼ぶ", "start": 0.5, "end": 2.5},
        {"text": "！？…", "start": 3.0, "end": 3.5},
    ])
    cleanups = []

    result = run(vocals, engine="parakeet", cleanup_fn=lambda: cleanups.append(1))

    assert result["language"] == "ja"
    loads = fake.calls("load_model")
    assert [(name, opts.get("language"), "asr_options" in opts) for name, _, opts in loads] == [
        ("tiny", None, False), ("large-v3", "ja", True),
    ]
    assert fake.calls("detect_language") == [("tiny",)]
    assert progress.calls[2:6] == [
        (58, "Detecting language with whisper-tiny..."),
        (59, "Detected language: ja"),
        (59, "Language override: ja"),
        (60, "Transcribing vocals..."),
    ]
    assert "parakeet_unsupported_lang" in freed
    assert cleanups  # run before the tiny model loads
    # the character aligner hears the hiragana reading; the punctuation-only line never reaches it
    (align,) = fake.calls("align")
    assert [s["text"] for s in align[0]] == [cjk.to_alignment_text("君の名前を呼ぶ", "ja")]
    assert fake.calls("load_align_model") == [("ja", "cpu", cjk.align_model_for("ja"))]
    (line,) = result["segments"]
    assert line["text"] == "君の名前を呼ぶ"
    assert all(w.get("reading") for w in line["words"])


def test_parakeet_without_words_falls_back_to_whisper(vocals, hub_dir, progress, freed, monkeypatch,
                                                      capsys):
    fake = whisper(monkeypatch)
    install_onnx(monkeypatch, hub_dir, {})

    result = run(vocals, engine="parakeet", language_override="de")

    assert [l["text"] for l in result["segments"]] == [
        "We sing tonight.", "Come with me Hold me tight and never let go",
    ]
    assert progress.messages(59) == ["Language override: de", "Language override: de"]
    assert fake.calls("detect_language") == []
    assert "parakeet_empty_output" in freed
    out = capsys.readouterr().out
    assert ("Parakeet backend 'onnx' produced no words for lang='de'; "
            "falling back to Whisper for this song") in out
    assert "Transcription (whisper-fallback)" in out


@pytest.mark.parametrize("engine", ["whisper", "parakeet"])
def test_apple_gpu_runs_everything_on_the_cpu(vocals, hub_dir, progress, monkeypatch, engine):
    fake = whisper(monkeypatch, language="en")
    onnx = install_onnx(monkeypatch, hub_dir, {163: "\u2581hi"})

    run(vocals, "mps", engine=engine)

    for _name, device, opts in fake.calls("load_model"):
        assert (device, opts["compute_type"]) == ("cpu", "float32")
    if engine == "whisper":
        assert [c[2] for c in fake.calls("align")] == ["cpu"]
    else:
        assert onnx[0][0] == "load"  # the CPU backend, not NeMo


QWEN_SEGMENTS = {"segments": [
    {"text": "We sing tonight.", "start": 12.5, "end": 15.2, "words": [
        {"word": "We", "start": 12.5, "end": 12.8}, {"word": "sing", "start": 12.9, "end": 13.3},
        {"word": " ", "start": 13.3, "end": 13.4}, {"word": "tonight", "start": 13.4},
        {"word": "tonight", "start": 13.4, "end": 14.0},
    ]},
], "word_segments": []}


def test_qwen_backend_aligns_supported_languages(vocals, progress, monkeypatch):
    fake = whisper(monkeypatch)
    calls = []

    def qwen(segments, audio_samples, language, cleanup=None):
        calls.append((len(segments), len(audio_samples), language))
        return QWEN_SEGMENTS

    monkeypatch.setattr(qwen_align, "qwen_align_with_cpu_fallback", qwen)
    whisper_compat.set_align_backend("qwen")

    result = run(vocals, language_override="en")

    assert calls == [(2, 30 * 16000, "en")]
    assert fake.calls("align") == []
    assert all_words(result) == [
        {"word": "We", "start": 12.5, "end": 12.8}, {"word": "sing", "start": 12.9, "end": 13.3},
        {"word": "tonight", "start": 13.4, "end": 14.0},
    ]
    assert (80, "Aligning word timestamps with Qwen (lang=en)...") in progress.calls


@pytest.mark.parametrize(
    "language, error, logged",
    [
        pytest.param("hi", None, None, id="language-outside-qwen"),
        pytest.param("en", RuntimeError("weights missing"), "Qwen aligner failed: weights missing",
                     id="qwen-fails"),
        pytest.param("en", qwen_align.QwenUnsupportedError("segment spans 290s"),
                     "Qwen aligner unsupported: segment spans 290s", id="qwen-unsupported"),
    ],
)
def test_qwen_falls_back_to_wav2vec2(vocals, progress, monkeypatch, capsys, language, error, logged):
    fake = whisper(monkeypatch)

    def qwen(*args, **kwargs):
        raise error

    monkeypatch.setattr(qwen_align, "qwen_align_with_cpu_fallback", qwen)
    whisper_compat.set_align_backend("qwen")

    result = run(vocals, language_override=language)

    assert len(fake.calls("align")) == 1
    assert len(all_words(result)) == 13
    out = capsys.readouterr().out
    if logged is None:
        assert "Qwen" not in out
    else:
        assert logged in out
        assert "Qwen alignment unavailable; falling back to wav2vec2 path" in out


def test_model_errors_propagate(vocals, progress, monkeypatch):
    fake = whisper(monkeypatch)

    def broken(*args, **kwargs):
        raise RuntimeError("CUDA out of memory while loading")

    monkeypatch.setattr(fake, "load_model", broken)
    fake.install(monkeypatch)
    with pytest.raises(RuntimeError, match="out of memory"):
        run(vocals, language_override="en")


# --- Chinese, Cantonese, Japanese and Korean ------------------------------------------------


def test_chinese_characters_are_retokenised_into_words_with_readings(vocals, progress, monkeypatch):
    fake = whisper(monkeypatch, segments=[
        {"text": " 你好，世界", "start": 0.5, "end": 2.5},
        {"text": "！？", "start": 3.0, "end": 3.5},
    ])

    result = run(vocals, language_override="zh")

    (align,) = fake.calls("align")
    # punctuation-only segments never reach the character aligner
    assert [s["text"] for s in align[0]] == ["你好世界"]
    (line,) = result["segments"]
    assert line["text"] == "你好，世界"
    assert [(w["word"], w["start"], w["end"]) for w in line["words"]] == [
        ("你好，", 12.5, 13.4), ("世界", 13.5, 14.4),
    ]
    assert [w.get("reading") for w in line["words"]] == ["nǐ hǎo", "shì jiè"]


def test_cantonese_aligns_with_the_chinese_model(vocals, progress, monkeypatch):
    fake = whisper(monkeypatch, segments=[{"text": "你好", "start": 0.5, "end": 1.5}])

    result = run(vocals, language_override="yue")

    (load,) = fake.calls("load_align_model")
    assert load == ("zh", "cpu", cjk.align_model_for("yue"))
    assert result["language"] == "yue"
    assert not any(ch.isdigit() for ch in all_words(result)[0]["reading"])


def test_korean_words_get_readings_and_word_removal(vocals, progress, monkeypatch):
    handle = hallucination.BANNED_WORDS[0]
    whisper(monkeypatch, segments=[{"text": f"사랑해 너를 OK {handle}", "start": 0.5, "end": 2.5}])

    result = run(vocals, language_override="ko")

    words = all_words(result)
    assert [w["word"] for w in words] == ["사랑해", "너를", "OK"]
    assert words[0]["reading"] == cjk.reading("사랑해", "ko")
    assert words[0]["reading"].isascii()
    assert "reading" not in words[2]
