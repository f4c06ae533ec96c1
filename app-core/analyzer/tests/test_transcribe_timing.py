import pytest

from transcribe import (
    _interpolate_words, _normalize, _recover_dropped_words, _retokenize_cjk,
)


def a(text, start=None, end=None, score=None):
    """An aligned word; without times it is one the aligner could not place."""
    word = {"word": text}
    if start is not None:
        word.update(start=start, end=end)
    if score is not None:
        word["score"] = score
    return word


def seg(text, start=0.0, end=10.0):
    return {"text": text, "start": start, "end": end}


def aligned(words, start=0.0, end=10.0, text=""):
    return {"text": text, "start": start, "end": end, "words": words}


def timed(i):
    return a(f"w{i}", float(i), i + 0.5)


@pytest.mark.parametrize(
    "text, aligned_words, expected",
    [
        pytest.param(
            "I can't stop now", [a("I", 0, 1), a("stop", 2, 3), a("now", 3, 4)],
            ["I", "can't", "stop", "now"], id="dropped-word-before-its-successor",
        ),
        pytest.param(
            "Stop! the music", [a("stop", 0, 1), a("music", 2, 3)],
            ["stop", "the", "music"], id="normal-form-ignores-case-and-marks",
        ),
        pytest.param(
            "a b c d", [a("a", 0, 1), a("d", 3, 4)], ["a", "b", "c", "d"],
            id="consecutive-missing-keep-order",
        ),
        pytest.param(
            "hold me tight", [a("hold", 0, 1), a("me", 1, 2)], ["hold", "me", "tight"],
            id="missing-last-goes-to-end",
        ),
        pytest.param(
            "go - go", [a("go", 0, 1), a("go", 1, 2)], ["go", "go"],
            id="punctuation-only-counts-as-matched",
        ),
        pytest.param(
            "I love you I need you",
            [a("I", 0, 1), a("love", 1, 2), a("you", 2, 3), a("I", 3, 4), a("you", 5, 6)],
            ["I", "love", "you", "I", "need", "you"],
            id="repeated-successor-anchors-on-its-own-match",
        ),
        pytest.param(
            "la " + " ".join(f"w{i}" for i in range(8)) + " end",
            [timed(i) for i in range(8)] + [a("la", 8, 8.5), a("end", 9, 9.5)],
            ["la"] + [f"w{i}" for i in range(8)] + ["la", "end"],
            id="match-beyond-window-inserted-once-more",
        ),
        pytest.param("", [a("x", 0, 1)], ["x"], id="empty-input-skipped"),
    ],
)
def test_recover_dropped_words(text, aligned_words, expected):
    segment = aligned(list(aligned_words))
    _recover_dropped_words([seg(text)], [segment])
    assert [x["word"] for x in segment["words"]] == expected
    # restored words are inserted as written, without times; aligned records stay as they were
    for word in segment["words"]:
        if not any(word is x for x in aligned_words):
            assert set(word) == {"word"}


def test_segment_count_mismatch_skips_recovery_but_not_interpolation(capsys):
    segments = [aligned([a("I", 0, 1), a("stop"), a("now", 3, 4)])]
    _recover_dropped_words([seg("I can't"), seg("stop now")], segments)
    assert [x["word"] for x in segments[0]["words"]] == ["I", "stop", "now"]
    out = capsys.readouterr().out
    assert "Segment count mismatch (raw=2, aligned=1), skipping word recovery" in out
    assert rows(_interpolate_words(segments))[1] == ("stop", 1.0, 3.0, True)


def test_recovered_word_is_interpolated_between_its_neighbours(capsys):
    segment = aligned([a("I", 0.5, 1.0, 0.91234), a("stop", 2.0, 2.4, 0.8), a("now", 2.5, 3.0, 0.7)],
                      start=0.4, end=3.2)
    _recover_dropped_words([seg("I can't stop now", 0.4, 3.2)], [segment])
    words = _interpolate_words([segment])
    assert words[:2] == [
        {"word": "I", "start": 0.5, "end": 1.0, "score": 0.912},
        {"word": "can't", "start": 1.0, "end": 2.0, "estimated": True},
    ]
    out = capsys.readouterr().out
    assert "Recovering 1 dropped words in segment [0.4-3.2]: can't" in out
    assert "Total recovered words: 1" in out
    assert "Interpolated 1/4 words in segment [0.4-3.2]" in out
    assert "Word stats: 3 aligned, 1 interpolated, 4 total" in out


def rows(words):
    return [(w["word"], w["start"], w["end"], w.get("estimated", False)) for w in words]


@pytest.mark.parametrize(
    "segment, expected",
    [
        pytest.param(
            aligned([a("one"), a("two"), a("three"), a("four")], 1.0, 3.0),
            [("one", 1.0, 1.5, True), ("two", 1.5, 2.0, True), ("three", 2.0, 2.5, True),
             ("four", 2.5, 3.0, True)],
            id="nothing-aligned-spread-over-segment",
        ),
        pytest.param(
            aligned([a("one"), a("two"), a("three")], 5.0, 5.0),
            [("one", 5.0, 5.1, True), ("two", 5.1, 5.2, True), ("three", 5.2, 5.3, True)],
            id="nothing-aligned-empty-segment-tenths",
        ),
        pytest.param(
            aligned([a("x", 1.0, 2.0), a("y"), a("z"), a("w", 1.8, 2.5)]),
            [("x", 1.0, 2.0, False), ("y", 2.0, 2.1, True), ("z", 2.0, 2.1, True),
             ("w", 1.8, 2.5, False)],
            id="between-overlapping-neighbours",
        ),
        pytest.param(
            aligned([a("lead"), a("x", 2.0, 3.0), a("tail1"), a("tail2")], 1.0, 4.0),
            [("lead", 1.0, 2.0, True), ("x", 2.0, 3.0, False), ("tail1", 3.0, 3.5, True),
             ("tail2", 3.5, 4.0, True)],
            id="leading-and-trailing-runs",
        ),
        pytest.param(
            aligned([a("x", 2.0, 5.0), a("tail")], 1.0, 4.0),
            [("x", 2.0, 5.0, False), ("tail", 5.0, 5.1, True)],
            id="trailing-run-past-segment-end",
        ),
        pytest.param(
            {"words": [a("a"), a("b")]},
            [("a", 0.0, 0.1, True), ("b", 0.1, 0.2, True)],
            id="segment-without-times",
        ),
        pytest.param(
            aligned([a(" "), a(" x ", 1.0, 2.0), {"word": "half", "start": 2.5}]),
            [("x", 1.0, 2.0, False), ("half", 2.0, 10.0, True)],
            id="blank-skipped-half-timed-is-unaligned",
        ),
        pytest.param(aligned([a(" ")]), [], id="only-blank-words"),
        pytest.param(aligned([]), [], id="no-words"),
    ],
)
def test_interpolate_words(segment, expected):
    assert rows(_interpolate_words([segment])) == expected


def test_interpolated_words_round_and_keep_scores():
    segment = aligned([a("a", 0.12345, 0.33333, 0.98765), a("b"), a("c"), a("d", 1.33333, 1.5)])
    words = _interpolate_words([segment])
    assert words[0] == {"word": "a", "start": 0.123, "end": 0.333, "score": 0.988}
    assert words[1] == {"word": "b", "start": 0.333, "end": 0.833, "estimated": True}
    assert "score" not in words[3]


@pytest.mark.parametrize(
    "word, normal",
    [("Can't!", "cant"), ("Ünïcode", "ünïcode"), ("snake_case", "snake_case"), ("—", ""),
     ("Привет,", "привет"), ("３つ", "３つ")],
)
def test_normalize(word, normal):
    assert _normalize(word) == normal


def ch(char, start=None, end=None, score=None):
    return a(char, start, end, score)


HELLO_WORLD = "你好世界"  # jieba: 你好 / 世界


@pytest.mark.parametrize(
    "chars, bounds, expected",
    [
        pytest.param(
            [ch("你", 1.0, 1.2, 0.9), ch("好", 1.3, 1.5, 0.7), ch("世", 2.0, 2.2), ch("界", 2.3, 2.5)],
            (0.0, 10.0),
            [("你好", 1.0, 1.5, False, 0.8), ("世界", 2.0, 2.5, False, None)],
            id="characters-fold-into-words",
        ),
        pytest.param(
            [ch("你", 1.0, 1.2), ch("好", 1.3, 1.5), ch("世", 2.0, 2.2)],
            (0.0, 10.0),
            [("你好", 1.0, 1.6, True, None), ("世界", 1.6, 2.2, True, None)],
            id="count-mismatch-spreads-evenly",
        ),
        pytest.param(
            [ch("你", 1.0, 1.2), ch("好", 1.3, 1.5), ch("世"), ch("界")],
            (0.0, 10.0),
            [("你好", 1.0, 1.5, False, None)],
            id="untimed-word-dropped",
        ),
        pytest.param(
            [ch("你", 1.0, 0.4), ch("好", 0.5, 0.9), ch("世", 2.0, 2.2), ch("界", 2.3, 2.5)],
            (0.0, 10.0),
            [("你好", 1.0, 1.0, False, None), ("世界", 2.0, 2.5, False, None)],
            id="end-below-start-raised",
        ),
        pytest.param(
            [], (None, None),
            [("你好", 5.0, 5.5, True, None), ("世界", 5.5, 6.0, True, None)],
            id="no-characters-use-segment-bounds",
        ),
    ],
)
def test_retokenize_chinese(chars, bounds, expected):
    cleaned = [{"text": HELLO_WORLD, "start": 5.0, "end": 6.0}]
    aligned_seg = {"text": HELLO_WORLD, "start": bounds[0], "end": bounds[1], "words": chars}
    words = _retokenize_cjk(cleaned, [HELLO_WORLD], [aligned_seg], "zh")
    assert [
        (w["word"], w["start"], w["end"], w.get("estimated", False), w.get("score")) for w in words
    ] == expected
    assert all(w["reading"] for w in words)


def test_retokenize_pairs_up_to_the_shorter_list(capsys):
    cleaned = [{"text": "你好", "start": 0.0, "end": 1.0}, {"text": "世界", "start": 2.0, "end": 3.0}]
    aligned_seg = {"start": 0.0, "end": 1.0, "words": [ch("你", 0.0, 0.4), ch("好", 0.5, 0.9)]}
    words = _retokenize_cjk(cleaned, ["你好！", "世界"], [aligned_seg], "zh")
    # the recognised text (with its punctuation) is what the words show
    assert [(w["word"], w["start"], w["end"]) for w in words] == [("你好！", 0.0, 0.9)]
    out = capsys.readouterr().out
    assert "CJK retokenize: segment count mismatch (raw=2, aligned=1)" in out
    assert "CJK retokenize: 2 aligned chars -> 1 tokens" in out
