import pytest

from transcribe import _build_segments


def w(text, start, end, **extra):
    return {"word": text, "start": start, "end": end, **extra}


def evenly(count, *, widen=None, first=0.0, step=1.0, length=0.5, text="la"):
    """`count` words `step` s apart lasting `length` s; `widen` = {index: extra gap before}."""
    words, t = [], first
    for i in range(count):
        t += (widen or {}).get(i, 0.0)
        words.append(w(f"{text}{i}", t, t + length))
        t += step
    return words


SIX = [
    w("We", 0.0, 0.3), w("sing", 0.3, 0.6), w("tonight.", 0.6, 1.0),
    w("Come", 1.1, 1.3), w("with", 1.3, 1.5), w("me", 1.5, 1.8),
]


def replace(words, index, **changes):
    out = [dict(x) for x in words]
    out[index].update(changes)
    return out


@pytest.mark.parametrize(
    "words, lines",
    [
        pytest.param(
            SIX, [("We sing tonight.", 0.0, 1.0), ("Come with me", 1.1, 1.8)],
            id="sentence-end-before-capital-closes",
        ),
        pytest.param(
            replace(SIX, 3, start=1.04),
            [("We sing tonight. Come with me", 0.0, 1.8)],
            id="sentence-gap-too-short",
        ),
        pytest.param(
            replace(SIX, 3, word="come"),
            [("We sing tonight. come with me", 0.0, 1.8)],
            id="lower-case-after-sentence-end",
        ),
        pytest.param(
            replace(SIX, 3, word='"Come'),
            [('We sing tonight. "Come with me', 0.0, 1.8)],
            id="quote-is-not-a-capital",
        ),
        pytest.param(
            [w("We", 0.0, 0.3), w("sing.", 0.3, 0.6), w("Tonight", 0.7, 1.0),
             w("we", 1.0, 1.3), w("go", 1.3, 1.6)],
            [("We sing. Tonight we go", 0.0, 1.6)],
            id="sentence-end-needs-three-words",
        ),
        pytest.param(
            [w("A", 0, 0.5), w("b", 0.5, 1.0), w("c", 1.0, 1.5),
             w("X", 5.0, 5.5), w("y", 5.5, 6.0),
             w("D", 9.5, 10.0), w("e", 10.0, 10.5), w("f", 10.5, 11.0)],
            [("A b c X y", 0.0, 6.0), ("D e f", 9.5, 11.0)],
            id="short-line-equal-gaps-merges-back",
        ),
        pytest.param(
            [w("A", 0, 0.5), w("b", 0.5, 1.0), w("c", 1.0, 1.5),
             w("X", 5.5, 6.0), w("y", 6.0, 6.5),
             w("D", 10.0, 10.5), w("e", 10.5, 11.0), w("f", 11.0, 11.5)],
            [("A b c", 0.0, 1.5), ("X y D e f", 5.5, 11.5)],
            id="short-line-nearer-next-merges-forward",
        ),
        pytest.param(
            [w("Hey", 0.0, 0.4), w("you", 0.5, 0.9)], [("Hey you", 0.0, 0.9)],
            id="only-line-stays-short",
        ),
        pytest.param(
            [w("Oh", 0.0, 0.5), w("I", 4.0, 4.2), w("am", 4.3, 4.5), w("here", 4.6, 5.0)],
            [("Oh I am here", 0.0, 5.0)],
            id="first-single-word-merges-across-pause",
        ),
        pytest.param(
            [w("사랑해.", 0.0, 0.5), w("너를.", 0.6, 1.0), w("정말.", 1.1, 1.5),
             w("보고싶어.", 1.6, 2.0), w("오늘도", 2.1, 2.5)],
            [("사랑해. 너를. 정말. 보고싶어. 오늘도", 0.0, 2.5)],
            id="caseless-script-never-closes-at-sentence-end",
        ),
        pytest.param([], [], id="no-words"),
    ],
)
def test_grouping_and_merging(words, lines):
    result = _build_segments(words)
    assert [(l["text"], l["start"], l["end"]) for l in result] == lines


def test_cjk_lines_join_without_blanks_and_close_at_their_enders():
    words = [w("あなた", 0.0, 0.5), w("と", 0.5, 0.7), w("歌う。", 0.7, 1.0),
             w("きっと", 1.1, 1.5), w("また", 1.5, 1.8), w("会える", 1.8, 2.2)]
    result = _build_segments(words, cjk=True)
    assert [(l["text"], l["start"], l["end"]) for l in result] == [
        ("あなたと歌う。", 0.0, 1.0), ("きっとまた会える", 1.1, 2.2)
    ]
    # the same words as a spaced language: no ender, no capital, one line
    assert [l["text"] for l in _build_segments(words)] == ["あなた と 歌う。 きっと また 会える"]


def test_no_words_logs_nothing(capsys):
    assert _build_segments([]) == []
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "words, sizes",
    [
        pytest.param(evenly(12), [4, 8], id="equal-gaps-earliest-wins"),
        pytest.param(evenly(25), [4, 4, 4, 4, 9], id="twenty-five-equal"),
        pytest.param(evenly(12, widen={7: 0.3}), [7, 5], id="widest-before-eighth"),
        pytest.param(evenly(11, widen={10: 0.4}), [10, 1], id="widest-before-eleventh"),
        pytest.param(evenly(16, widen={13: 0.5}), [13, 3], id="cut-can-leave-thirteen"),
        pytest.param(evenly(10), [10], id="ten-stays"),
        pytest.param(evenly(12, step=0.1, length=2.0), [6, 6], id="all-overlapping-cut-at-middle"),
    ],
)
def test_long_lines_are_split(words, sizes, capsys):
    result = _build_segments(words)
    assert [len(l["words"]) for l in result] == sizes
    # the pieces keep every word in order and derive their text and times from them
    assert [x for l in result for x in l["words"]] == words
    for line in result:
        assert line["text"] == " ".join(x["word"] for x in line["words"])
        assert (line["start"], line["end"]) == (line["words"][0]["start"], line["words"][-1]["end"])
    out = capsys.readouterr().out
    if len(sizes) > 1:
        assert f"Split long lines: 1 -> {len(sizes)} segments (max 10 words/line)" in out
    else:
        assert "Split long lines" not in out


def test_word_records_are_carried_unchanged():
    words = [w("We", 0.0, 0.3, score=0.5), w("sing", 0.3, 0.6, estimated=True),
             w("la", 0.6, 1.0, reading="ra")]
    (line,) = _build_segments(words)
    assert all(a is b for a, b in zip(line["words"], words))
    assert set(line) == {"text", "start", "end", "words"}


def test_lines_are_logged(capsys):
    _build_segments(SIX)
    out = capsys.readouterr().out.splitlines()
    assert out == [
        "[quillborant:LOG] Segment [0.0-1.0]: We sing tonight.",
        "[quillborant:LOG] Segment [1.1-1.8]: Come with me",
    ]
