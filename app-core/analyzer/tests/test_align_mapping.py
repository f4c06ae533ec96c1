"""The three line mappers: backend output in, one segment per supplied line out."""

import pytest

import align
import cjk

E = "est"  # marks an estimated word in the expected tables


def backend(*segments):
    """A backend result; each segment is a list of (word, start, end) or (word,) for an entry
    the aligner could not time. A segment given as (line_index, words) is tagged as the output of
    that line's window segment."""
    out = []
    for segment in segments:
        line = None
        if isinstance(segment, tuple):
            line, segment = segment
        words = []
        for entry in segment:
            word = {"word": entry[0]}
            if len(entry) == 3:
                word.update(start=entry[1], end=entry[2], score=0.5)
            words.append(word)
        out.append({"text": " ".join(w["word"] for w in words), "words": words})
        if line is not None:
            out[-1]["_line"] = line
    return {"segments": out}


def table(segments):
    return [
        [(w["word"], w["start"], w["end"]) + ((E,) if w.get("estimated") else ()) for w in s["words"]]
        for s in segments
    ]


def bounds(segments):
    return [(s["text"], s["start"], s["end"]) for s in segments]


def map_words(result, lines, windows=None, *, language="en", region=None):
    notes = [[] for _ in lines]
    return align._map_words_to_lines(result, lines, notes, language, windows, vocal_region=region)


# --- word mapper ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "lines, aligned, expected",
    [
        pytest.param(
            ["Don't, stop"], [("don't", 1.0, 1.5), ("stop", 1.6, 2.0)],
            [[("Don't,", 1.0, 1.5), ("stop", 1.6, 2.0)]],
            id="punctuation-and-case-ignored-in-matching",
        ),
        pytest.param(
            ["go — now"], [("go", 1.0, 1.4), ("now", 2.0, 2.5)],
            [[("go", 1.0, 1.4), ("—", 1.4, 1.7, E), ("now", 2.0, 2.5)]],
            id="punctuation-only-word-estimated-between-neighbours",
        ),
        pytest.param(
            ["a p q r b"], [("a", 9.0, 10.0), ("b", 12.0, 13.0)],
            [[("a", 9.0, 10.0), ("p", 10.0, 11.0, E), ("q", 11.0, 11.5, E), ("r", 11.5, 11.75, E),
              ("b", 12.0, 13.0)]],
            id="untimed-run-takes-halves-of-the-gap",
        ),
        pytest.param(
            ["p a q"], [("a", 2.0, 3.0)],
            [[("p", 2.0, 2.0, E), ("a", 2.0, 3.0), ("q", 3.0, 3.0, E)]],
            id="leading-and-trailing-words-get-zero-length",
        ),
        pytest.param(
            ["a b c"], [("a", 1.0, 2.0), ("b",), ("c", 3.0, 4.0)],
            [[("a", 1.0, 2.0), ("b", 2.0, 2.5, E), ("c", 3.0, 4.0)]],
            id="matched-entry-without-times",
        ),
        pytest.param(
            ["x chorus", "f1"],
            [("x", 1.0, 1.1)] + [(f"f{k}", 2.0 + k, 2.5 + k) for k in range(1, 7)] + [("chorus", 9.0, 9.5)],
            [[("x", 1.0, 1.1), ("chorus", 1.1, 1.1, E)], [("f1", 3.0, 3.5)]],
            id="match-beyond-lookahead-is-estimated-and-cursor-stays",
        ),
        pytest.param(
            ["x chorus"],
            [("x", 1.0, 1.1)] + [(f"f{k}", 2.0 + k, 2.5 + k) for k in range(1, 6)] + [("chorus", 9.0, 9.5)],
            [[("x", 1.0, 1.1), ("chorus", 9.0, 9.5)]],
            id="match-at-the-lookahead-edge",
        ),
        pytest.param(
            ["la la", "la"], [("la", 1.0, 1.2), ("la", 1.3, 1.5), ("la", 4.0, 4.2)],
            [[("la", 1.0, 1.2), ("la", 1.3, 1.5)], [("la", 4.0, 4.2)]],
            id="repeated-words-consume-in-order",
        ),
    ],
)
def test_word_mapper(lines, aligned, expected):
    segments = map_words(backend(aligned), lines)
    assert table(segments) == expected
    assert [s["text"] for s in segments] == lines


def test_word_mapper_keeps_scores_and_line_bounds():
    (segment,) = map_words(backend([("hi", 1.23456, 1.5), ("there", 1.6, 1.7)]), ["hi there"])
    assert segment["words"][0] == {"word": "hi", "start": 1.235, "end": 1.5, "score": 0.5}
    assert (segment["start"], segment["end"]) == (1.235, 1.7)


def test_windows_hold_each_word_until_the_next_and_the_last_until_the_window_closes():
    result = backend((0, [("one", 11.5, 12.1), ("two", 12.6, 13.0)]))
    (segment,) = map_words(result, ["one two"], [(11.0, 14.0)])
    assert table([segment]) == [[("one", 11.5, 12.6), ("two", 12.6, 14.0)]]


def test_a_line_reads_only_its_own_window_output():
    result = backend(
        (0, [("a", 1.0, 1.5), ("b", 1.6, 2.0)]),
        (1, [("c",), ("d",)]),  # the aligner failed on this window
        (2, [("c", 6.0, 6.5), ("d", 6.6, 7.0)]),
    )
    segments = map_words(result, ["a b", "c d", "c d"], [(1.0, 2.5), (3.0, 5.0), (6.0, 7.5)])
    assert table(segments) == [
        [("a", 1.0, 1.6), ("b", 1.6, 2.5)],
        [("c d", 3.0, 5.0, E)],
        [("c", 6.0, 6.6), ("d", 6.6, 7.5)],
    ]


def test_overlapping_line_starts_where_the_previous_ends_and_keeps_its_word_times():
    segments = map_words(backend([("a", 19.0, 20.4), ("b", 20.0, 21.0)]), ["a", "b"])
    assert bounds(segments) == [("a", 19.0, 20.4), ("b", 20.4, 21.0)]
    assert segments[1]["words"][0]["start"] == 20.0


def test_long_line_is_split_into_pieces_of_ten_words():
    words = [f"w{k}" for k in range(23)]
    segments = map_words(backend([(w, float(k), k + 0.5) for k, w in enumerate(words)]), [" ".join(words)])
    assert [len(s["words"]) for s in segments] == [10, 10, 3]
    assert segments[1]["text"] == " ".join(words[10:20])
    assert bounds(segments)[2] == (" ".join(words[20:]), 20.0, 22.5)


def test_korean_words_get_readings_and_notes_win():
    line, spans = cjk.parse_reading_markup("사랑해 {OK|오케이}")
    result = backend([("사랑해", 1.0, 1.5), ("OK", 1.6, 2.0)])
    (segment,) = align._map_words_to_lines(result, [line], [spans], "ko", None)
    assert [(w["word"], w.get("reading")) for w in segment["words"]] == [("사랑해", "salanghae"), ("OK", "오케이")]


# --- character mapper -------------------------------------------------------------------------


def map_chars(result, lines, language, windows=None, *, region=None):
    parsed = [cjk.parse_reading_markup(line) for line in lines]
    plain = [p for p, _ in parsed]
    notes = [n for _, n in parsed]
    pairs = [cjk.tokenize_for_alignment(p, language, n) for p, n in parsed]
    segments = align._map_chars_to_lines_cjk(result, plain, pairs, notes, language, windows, vocal_region=region)
    return segments, pairs


def timed_chars(text, start, step=0.1):
    return [(c, round(start + k * step, 3), round(start + (k + 1) * step, 3)) for k, c in enumerate(text)]


def test_chinese_characters_become_tokens_with_punctuation_and_readings():
    segments, _ = map_chars(backend(timed_chars("行走你好世界", 1.0)), ["{行|háng}走", "你好，世界"], "zh")
    assert [s["text"] for s in segments] == ["行走", "你好，世界"]
    assert [[(w["word"], w["start"], w["end"], w["reading"]) for w in s["words"]] for s in segments] == [
        [("行走", 1.0, 1.2, "háng zǒu")],
        [("你好，", 1.2, 1.4, "nǐ hǎo"), ("世界", 1.4, 1.6, "shì jiè")],
    ]


def test_character_count_mismatch_spreads_the_line():
    segments, _ = map_chars(backend(timed_chars("你好世", 2.0)), ["你好，世界"], "zh")
    assert table(segments) == [[("你好，", 2.0, 2.15, E), ("世界", 2.15, 2.3, E)]]


def test_japanese_line_of_twelve_tokens_is_split_without_spaces():
    line = "君の名は何を三日月は彷徨って"
    hiragana = cjk.to_alignment_text(line, "ja")
    segments, pairs = map_chars(backend(timed_chars(hiragana, 0.0)), [line], "ja")
    assert len(pairs[0]) == 12 and all(chars for _, chars in pairs[0])
    assert [len(s["words"]) for s in segments] == [10, 2]
    assert "".join(s["text"] for s in segments) == line
    assert segments[0]["text"] == "".join(surface for surface, _ in pairs[0][:10])
    assert segments[0]["words"][0]["reading"] == "kimi"


# --- unit mapper ------------------------------------------------------------------------------


def map_units(result, lines, language, windows=None, *, region=None):
    notes = [[] for _ in lines]
    return align._map_qwen_units_to_lines(result, lines, notes, language, windows, vocal_region=region)


def test_token_across_a_line_boundary_is_split_in_proportion():
    result = backend([("上", 9.0, 9.5), ("塔北", 10.0, 10.8), ("京", 11.0, 11.5)])
    segments = map_units(result, ["上塔", "北京"], "zh")
    assert [[(w["word"], w["start"], w["end"]) for w in s["words"]] for s in segments] == [
        [("上", 9.0, 9.5), ("塔", 10.0, 10.4)],
        [("北", 10.4, 10.8), ("京", 11.0, 11.5)],
    ]
    assert segments[0]["words"][1]["reading"] == "tǎ"


def test_units_are_bounded_by_kept_characters_so_a_mismatch_stays_local():
    # The aligner spelled "gonna" as two tokens and dropped the "!" of nothing.
    result = backend([("gon", 1.0, 1.2), ("na", 1.2, 1.4), ("go", 1.5, 1.8), ("home", 3.0, 3.5)])
    segments = map_units(result, ["gonna go!", "home"], "en")
    assert table(segments) == [[("gon", 1.0, 1.2), ("na", 1.2, 1.4), ("go", 1.5, 1.8)], [("home", 3.0, 3.5)]]


def test_qwen_aligns_a_latin_line_of_a_japanese_song():
    result = backend([("君", 1.0, 1.3), ("OK", 2.0, 2.4)])
    segments = map_units(result, ["君", "OK"], "ja")
    assert table(segments) == [[("君", 1.0, 1.3)], [("OK", 2.0, 2.4)]]


def test_qwen_windows_and_long_lines():
    words = [f"w{k}" for k in range(12)]
    result = backend((0, [(w, 1.0 + k * 0.1, 1.05 + k * 0.1) for k, w in enumerate(words)]), (1, [("later",)]))
    segments = map_units(result, [" ".join(words), "later"], "en", [(1.0, 3.0), (4.0, 5.0)])
    assert [len(s["words"]) for s in segments] == [10, 2, 1]
    assert segments[1]["words"][-1]["end"] == 3.0  # held to the window end
    assert table(segments[2:]) == [[("later", 4.0, 5.0, E)]]


# --- no supplied line is ever dropped ---------------------------------------------------------
#
# Lines that the aligner could not time at all stay in the transcript: with line timings as one
# estimated word over their window, without them as one estimated word over the gap between their
# timed neighbours (the vocal region at the song's edges).


REGION = (0.5, 20.0)


@pytest.mark.parametrize(
    "mapper, lines, result, windows, expected",
    [
        pytest.param(
            "words", ["a b", "zzz", "c d"], backend([("a", 1.0, 1.5), ("b", 1.5, 2.0), ("c", 5.0, 5.5), ("d", 5.5, 6.0)]),
            None, [("a b", 1.0, 2.0), ("zzz", 2.0, 5.0, E), ("c d", 5.0, 6.0)],
            id="words-unmatched-line-between-neighbours",
        ),
        pytest.param(
            "words", ["zzz", "yyy", "a", "xxx"], backend([("a", 4.0, 5.0)]),
            None, [("zzz", 0.5, 2.25, E), ("yyy", 2.25, 4.0, E), ("a", 4.0, 5.0), ("xxx", 5.0, 20.0, E)],
            id="words-runs-at-the-edges-share-the-vocal-region",
        ),
        pytest.param(
            "words", ["a", "b"], backend([("x",), ("y",)]),
            None, [("a", 0.5, 10.25, E), ("b", 10.25, 20.0, E)],
            id="words-nothing-timed-spreads-over-the-vocal-region",
        ),
        pytest.param(
            "words", ["a", "zzz"], backend((0, [("a", 1.0, 1.5)])),
            [(1.0, 2.0), (3.0, 4.0)], [("a", 1.0, 2.0), ("zzz", 3.0, 4.0, E)],
            id="words-window-line-spans-its-window",
        ),
        pytest.param(
            "ja", ["君", "Hello world", "君"], backend(timed_chars("きみ", 1.0) + timed_chars("きみ", 1.3)),
            None, [("君", 1.0, 1.2), ("Hello world", 1.2, 1.3, E), ("君", 1.3, 1.5)],
            id="japanese-latin-line-without-windows",
        ),
        pytest.param(
            "ja", ["君", "Hello world"], backend((0, timed_chars("きみ", 1.0))),
            [(1.0, 1.5), (2.0, 3.0)], [("君", 1.0, 1.5), ("Hello world", 2.0, 3.0, E)],
            id="japanese-latin-line-with-windows",
        ),
        pytest.param(
            "zh", ["你好", "世界"], backend((0, timed_chars("你好", 1.0)), (1, [("世",), ("界",)])),
            [(1.0, 1.5), (2.0, 3.0)], [("你好", 1.0, 1.5), ("世界", 2.0, 3.0, E)],
            id="chinese-window-line-without-any-time",
        ),
        pytest.param(
            "qwen", ["a", "♪♪", "b"], backend([("a", 1.0, 2.0), ("b", 4.0, 5.0)]),
            None, [("a", 1.0, 2.0), ("♪♪", 2.0, 4.0, E), ("b", 4.0, 5.0)],
            id="qwen-line-without-letters",
        ),
        pytest.param(
            "qwen", ["a", "b"], backend([("a", 1.0, 2.0)]),
            None, [("a", 1.0, 2.0), ("b", 2.0, 20.0, E)],
            id="qwen-line-without-units",
        ),
    ],
)
def test_no_supplied_line_is_dropped(mapper, lines, result, windows, expected):
    if mapper == "words":
        segments = map_words(result, lines, windows, region=REGION)
    elif mapper == "qwen":
        segments = map_units(result, lines, "en", windows, region=REGION)
    else:
        segments, _ = map_chars(result, lines, mapper, windows, region=REGION)
    got = [
        (s["text"], pytest.approx(s["start"]), pytest.approx(s["end"]))
        + ((E,) if [w.get("estimated") for w in s["words"]] == [True] else ())
        for s in segments
    ]
    assert got == expected


def test_estimated_japanese_line_still_gets_its_reading():
    segments, _ = map_chars(backend(timed_chars("きみ", 1.0)), ["君", "Tokyo 東京"], "ja", region=REGION)
    assert segments[1]["words"] == [
        {"word": "Tokyo 東京", "start": 1.2, "end": 20.0, "estimated": True, "reading": "Tokyo toukyou"}
    ]
