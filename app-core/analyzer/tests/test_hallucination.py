import pytest

import hallucination
from hallucination import is_hallucination, remove_hallucinated_words

HANDLE = hallucination.BANNED_WORDS[0]
DOMAIN = hallucination.BANNED_WORDS[3]


@pytest.mark.parametrize(
    "text, dropped",
    [
        pytest.param("", True, id="empty"),
        pytest.param("   \t ", True, id="blank"),
        pytest.param("Thanks for watching!", True, id="phrase-thanks"),
        pytest.param("THANKS FOR WATCHING", True, id="phrase-any-case"),
        pytest.param("I sing song lyrics all night", True, id="phrase-inside-real-line"),
        pytest.param("Song Lyrics transcript. Split lines", True, id="initial-prompt-echo"),
        pytest.param("Продолжение следует...", True, id="phrase-russian"),
        pytest.param("Subtitles: editor", True, id="every-word-attribution"),
        pytest.param("transcript by the editor", True, id="half-attribution"),
        pytest.param("the editor said hello", False, id="quarter-attribution"),
        pytest.param("my editor", False, id="two-words-one-attribution"),
        pytest.param(f"Субтитры сделал {HANDLE}", True, id="russian-credit"),
        pytest.param(f"{DOMAIN}", True, id="domain-alone"),
        pytest.param("Hold me closer tiny dancer", False, id="real-line"),
    ],
)
def test_is_hallucination(text, dropped):
    assert is_hallucination({"text": text, "start": 0.0, "end": 1.0}) is dropped


def _words(*texts):
    return [{"word": t, "start": float(i), "end": i + 0.5} for i, t in enumerate(texts)]


@pytest.mark.parametrize(
    "texts, kept",
    [
        pytest.param([], [], id="empty"),
        pytest.param(["la", "la", "land"], ["la", "la", "land"], id="nothing-banned"),
        pytest.param(
            ["editor", "a", "b", "c", HANDLE, "x"], ["a", "b", "c", "x"],
            id="attribution-four-before-removed",
        ),
        pytest.param(
            ["editor", "a", "b", "c", "d", HANDLE], ["editor", "a", "b", "c", "d"],
            id="attribution-five-before-stays",
        ),
        pytest.param(
            [HANDLE, "x", "subtitles", "y"], ["x", "y"], id="attribution-two-after-removed"
        ),
        pytest.param(
            [HANDLE, "x", "y", "subtitles"], ["x", "y", "subtitles"],
            id="attribution-three-after-stays",
        ),
        pytest.param(["hello", HANDLE + "!", "world"], ["hello", "world"], id="handle-with-mark"),
        pytest.param(["subtitles", "by", "me"], ["subtitles", "by", "me"], id="attribution-alone"),
        pytest.param(
            ["Субтитры", "сделал", DOMAIN.upper(), "ok"], ["ok"], id="domain-with-credit"
        ),
    ],
)
def test_remove_hallucinated_words(texts, kept):
    words = _words(*texts)
    result = remove_hallucinated_words(words)
    assert [w["word"] for w in result] == kept
    # the surviving records are the caller's own, untouched
    assert all(any(r is w for w in words) for r in result)


def test_removal_is_logged(capsys):
    remove_hallucinated_words(_words("subtitles", HANDLE, "go"))
    out = capsys.readouterr().out
    assert f"[quillborant:LOG] Removed hallucination (2 words): subtitles {HANDLE}\n" in out
