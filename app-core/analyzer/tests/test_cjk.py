"""Readings and alignment text with the real tokenizers and romanizers."""

import sys

import pytest

import cjk


@pytest.mark.parametrize(
    "language, groups, code, model",
    [
        pytest.param("ja", (True, False, True), "ja", cjk.JA_ALIGN_MODEL, id="ja"),
        pytest.param("zh", (True, False, True), "zh", None, id="zh"),
        pytest.param("yue", (True, False, True), "zh", cjk.ZH_ALIGN_MODEL, id="yue-rides-chinese"),
        pytest.param("ko", (False, True, True), "ko", None, id="ko"),
        pytest.param("en", (False, False, False), "en", None, id="en"),
    ],
)
def test_language_groups(language, groups, code, model):
    assert (cjk.is_cjk(language), cjk.is_korean(language), cjk.is_supported_lang(language)) == groups
    assert cjk.align_lang_code(language) == code
    assert cjk.align_model_for(language) == model


@pytest.mark.parametrize(
    "text, cleaned, kept",
    [
        pytest.param("「君の、名は。」", "君の名は", 4, id="cjk-punctuation"),
        pytest.param("don't stop!", "dontstop", 9, id="apostrophe-kept-by-qwen"),
        pytest.param("a-b (c) [d]", "a-b(c)[d]", 4, id="hyphen-brackets-not-noise"),
        pytest.param("♪ 2 for 1\u3000♪", "2for1", 5, id="music-signs-and-blanks"),
        pytest.param("", "", 0, id="empty"),
    ],
)
def test_clean_for_alignment_and_qwen_kept_length(text, cleaned, kept):
    assert cjk.clean_for_alignment(text) == cleaned
    assert cjk.qwen_kept_len(text) == kept


@pytest.mark.parametrize(
    "line, plain, spans",
    [
        pytest.param("{彷徨|さまよ}って", "彷徨って", [(0, 2, "さまよ")], id="kana-note"),
        pytest.param("x{行| háng }走{走|zǒu}", "x行走走", [(1, 2, "háng"), (3, 4, "zǒu")], id="two-notes-trimmed"),
        pytest.param("{colour|}s", "colours", [], id="empty-note-only-unwraps"),
        pytest.param("{a|b|c} {open", "{a|b|c} {open", [], id="not-markup-stays"),
    ],
)
def test_parse_reading_markup(line, plain, spans):
    assert cjk.parse_reading_markup(line) == (plain, spans)


def test_japanese_tokens_carry_the_kana_the_aligner_hears():
    pairs = cjk.tokenize_for_alignment("彷徨って何を三日月は", "ja")
    assert pairs == [
        ("彷徨っ", "さまよっ"), ("て", "て"),
        ("何", "なに"), ("を", "を"),  # 何 before を reads nani
        ("三", "み"), ("日", "か"), ("月", "づき"),  # however the tagger splits 三日月
        ("は", "わ"),  # the particle
    ]


def test_japanese_ascii_space_keeps_words_apart_and_latin_gives_no_kana():
    assert cjk.tokenize_for_alignment("街 家 OK", "ja") == [
        ("街", "まち"), (" ", ""), ("家", "いえ"), (" ", ""), ("OK", ""),
    ]


def test_japanese_reading_spread_over_kanji_and_kana():
    assert cjk._japanese_char_kana("立ち尽くし") == ["た", "ち", "つ", "く", "し"]


def test_japanese_notes_kana_reach_the_aligner_latin_ones_only_the_reading():
    kana_line, kana_spans = cjk.parse_reading_markup("{明日|あした}")
    assert cjk.tokenize_for_alignment(kana_line, "ja", kana_spans) == [("明日", "あした")]

    line, spans = cjk.parse_reading_markup("{君|kimi}の街")
    pairs = cjk.tokenize_for_alignment(line, "ja", spans)
    assert pairs[0] == ("君", "きみ")
    words = [{"word": surface} for surface, _ in pairs]
    cjk.attach_reading(words, "ja", line, spans)
    assert [w.get("reading") for w in words] == ["kimi", "no", "machi"]


@pytest.mark.parametrize(
    "line, tokens, readings",
    [
        pytest.param("彷徨って", ["彷徨っ", "て"], ["samayot", "te"], id="small-tsu-doubles-next"),
        pytest.param("待っちゃう", ["待っ", "ちゃう"], ["mat", "chau"], id="small-tsu-before-ch"),
        pytest.param("行っ", ["行っ"], ["i"], id="small-tsu-at-line-end"),
        pytest.param("行っ！", ["行っ！"], ["i"], id="small-tsu-before-punctuation"),
        pytest.param("何を", ["何", "を"], ["nani", "wo"], id="nani"),
        pytest.param("月は", ["月", "は"], ["tsuki", "wa"], id="particle-ha"),
        pytest.param("オレンジ色", ["オレンジ", "色"], ["orenji", "iro"], id="colour-suffix"),
        pytest.param("「君」", ["「君」"], ["kimi"], id="punctuation-not-romanized"),
        pytest.param("♪", ["♪"], [None], id="noise-only"),
    ],
)
def test_japanese_readings(line, tokens, readings):
    words = [{"word": t} for t in tokens]
    cjk.attach_reading(words, "ja", line)
    assert [w.get("reading") for w in words] == readings


def test_chinese_tokens_fold_punctuation_and_read_pinyin():
    line = "「你好，世界"
    pairs = cjk.tokenize_for_alignment(line, "zh")
    assert pairs == [("「", ""), ("你好", "你好"), ("，", ""), ("世界", "世界")]
    chars = [{"start": 1.0 + k, "end": 1.5 + k, "score": 0.5 + 0.1 * k} for k in range(4)]
    tokens = cjk.merge_punct(
        cjk.attribute_chars_to_tokens([s for s, _ in pairs], chars, None, None, [len(a) for _, a in pairs])
    )
    assert tokens == [
        {"word": "「你好，", "start": 1.0, "end": 2.5, "score": pytest.approx(0.55)},
        {"word": "世界", "start": 3.0, "end": 4.5, "score": pytest.approx(0.75)},
    ]
    cjk.attach_reading(tokens, "zh", line)
    assert [t["reading"] for t in tokens] == ["nǐ hǎo", "shì jiè"]


def test_reading_note_on_the_first_character_of_a_chinese_token():
    line, spans = cjk.parse_reading_markup("{行|háng}走")
    words = [{"word": "行走"}]
    cjk.attach_reading(words, "zh", line, spans)
    assert line == "行走" and words == [{"word": "行走", "reading": "háng zǒu"}]


@pytest.mark.parametrize(
    "text, language, expected",
    [
        pytest.param("你好", "yue", "nei hou", id="jyutping-without-tones"),
        pytest.param("你好", "zh", "nǐ hǎo", id="pinyin-with-tones"),
        pytest.param("사랑해", "ko", "salanghae", id="korean"),
        pytest.param("OK", "ko", None, id="korean-without-hangul"),
        pytest.param("……", "zh", None, id="noise-only"),
        pytest.param("hello", "en", None, id="no-readings-in-english"),
    ],
)
def test_reading(text, language, expected):
    assert cjk.reading(text, language) == expected


def test_notes_in_a_language_without_readings_read_only_covered_words():
    line, spans = cjk.parse_reading_markup("the {colour|kʌlər} red")
    words = [{"word": w} for w in line.split()]
    cjk.attach_reading(words, "en", line, spans)
    assert words == [{"word": "the"}, {"word": "colour", "reading": "kʌlər"}, {"word": "red"}]


def test_a_failing_reading_library_gives_no_reading(monkeypatch):
    import pypinyin

    def broken(*args, **kwargs):
        raise RuntimeError("dictionary missing")

    monkeypatch.setattr(pypinyin, "pinyin", broken)
    words = [{"word": "你好"}]
    cjk.attach_reading(words, "zh")
    assert words == [{"word": "你好"}]


@pytest.mark.parametrize(
    "language, text, library",
    [
        pytest.param("zh", "你好", "pypinyin", id="pinyin"),
        pytest.param("yue", "你好", "ToJyutping", id="jyutping"),
        pytest.param("ko", "안녕", "hangul_romanize", id="korean"),
        pytest.param("ja", "カラオケ", "pykakasi", id="hepburn"),
    ],
)
def test_a_reading_library_that_cannot_be_loaded_is_logged_once(
    monkeypatch, capsys, language, text, library
):
    monkeypatch.setattr(cjk, "_unavailable_libraries", set())
    monkeypatch.setitem(sys.modules, library, None)  # makes its import fail
    for loader in (cjk._kakasi, cjk._ko_transliter):
        loader.cache_clear()
    try:
        assert cjk.reading(text, language) is None
        assert cjk.reading(text, language) is None
    finally:
        for loader in (cjk._kakasi, cjk._ko_transliter):
            loader.cache_clear()
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith(f"[quillborant:LOG] CJK library {library} could not be loaded: ")


@pytest.mark.parametrize(
    "chars, fallback, expected",
    [
        pytest.param(
            [{"start": 1.0, "end": 1.2, "score": 0.8}, {"start": 1.2, "end": 1.4}, {"start": None, "end": None},
             {"start": 2.0, "end": 2.4, "score": 0.6}],
            (None, None),
            [{"word": "ab", "start": 1.0, "end": 1.4, "score": 0.8}, {"word": "、", "punct": True},
             {"word": "c", "estimated": True}, {"word": "d", "start": 2.0, "end": 2.4, "score": 0.6}],
            id="counts-match",
        ),
        pytest.param(
            [{"start": 1.0, "end": 1.2}, {"start": 2.0, "end": 2.3}],
            (None, None),
            [{"word": "ab", "start": 1.0, "end": pytest.approx(1.433, abs=1e-3), "estimated": True},
             {"word": "、", "punct": True},
             {"word": "c", "start": pytest.approx(1.433, abs=1e-3), "end": pytest.approx(1.867, abs=1e-3),
              "estimated": True},
             {"word": "d", "start": pytest.approx(1.867, abs=1e-3), "end": 2.3, "estimated": True}],
            id="fewer-chars-spread-evenly",
        ),
        pytest.param(
            [{}] * 6,
            (5.0, 5.3),
            [{"word": "ab", "start": 5.0, "end": pytest.approx(5.1), "estimated": True}, {"word": "、", "punct": True},
             {"word": "c", "start": pytest.approx(5.1), "end": pytest.approx(5.2), "estimated": True},
             {"word": "d", "start": pytest.approx(5.2), "end": pytest.approx(5.3), "estimated": True}],
            id="more-chars-untimed-take-fallback",
        ),
        pytest.param(
            [],
            (None, None),
            [{"word": "ab", "start": 0.0, "end": pytest.approx(0.1 / 3), "estimated": True}, {"word": "、", "punct": True},
             {"word": "c", "start": pytest.approx(0.1 / 3), "end": pytest.approx(0.2 / 3), "estimated": True},
             {"word": "d", "start": pytest.approx(0.2 / 3), "end": pytest.approx(0.1), "estimated": True}],
            id="nothing-at-all",
        ),
    ],
)
def test_attribute_chars_to_tokens(chars, fallback, expected):
    assert cjk.attribute_chars_to_tokens(["ab", "、", "c", "d"], chars, *fallback) == expected


def test_merge_punct_only_punctuation_gives_nothing():
    assert cjk.merge_punct([{"word": "「", "punct": True}, {"word": "」", "punct": True}]) == []


def test_other_languages_load_no_reading_library():
    for loader in (cjk._ja_tagger, cjk._kakasi, cjk._jieba, cjk._ko_transliter):
        loader.cache_clear()
    words = [{"word": "hello"}]
    cjk.tokenize_for_alignment("hello world", "en")
    cjk.attach_reading(words, "en", "hello world", [])
    assert words == [{"word": "hello"}]
    assert all(
        loader.cache_info().currsize == 0 for loader in (cjk._ja_tagger, cjk._kakasi, cjk._jieba, cjk._ko_transliter)
    )
