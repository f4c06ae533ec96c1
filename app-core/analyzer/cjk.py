"""Japanese, Chinese, Cantonese and Korean: alignment text, token timing and readings.

The Japanese and Chinese wav2vec2 models are character-level CTC models that know only kana and
kanji, or Han characters. The aligner is therefore given a cleaned or phonetic text and returns one
timed entry per character; this module carries those times back onto display tokens (MeCab
morphemes through fugashi for Japanese, jieba tokens for Chinese and Cantonese) and adds the
romanized reading shown above each word. Cantonese rides the Chinese path and differs only in its
reading. Korean aligns per space-separated word and only needs its reading.

Every operation is a pure function of its arguments; the tokenizers and romanizers are loaded on
first use, so songs in other languages never pay for them.
"""

import functools
import importlib
import itertools
import re
import unicodedata

from analyzer_log import log

JA_ALIGN_MODEL = "vumichien/wav2vec2-large-xlsr-japanese-hiragana"
ZH_ALIGN_MODEL = "jonatasgrosman/wav2vec2-large-xlsr-53-chinese-zh-cn"

_CJK_LANGS = ("ja", "zh", "yue")
_READING_LANGS = ("ja", "zh", "yue", "ko")

# Characters that the Japanese and Chinese alignment vocabularies lack. The hyphen-minus,
# parentheses and brackets are deliberately absent: they are not treated as noise.
_NOISE_CODEPOINTS = (
    # ASCII
    0x21, 0x22, 0x25, 0x27, 0x2B, 0x2C, 0x2E, 0x2F, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x5C, 0x5E, 0x5F, 0x60, 0x7E,
    # Latin-1
    0xA1, 0xAB, 0xB0, 0xB4, 0xB7, 0xBB, 0xBF,
    # general punctuation
    0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2019, 0x201C, 0x201D, 0x201E,
    0x2022, 0x2025, 0x2026, 0x2027, 0x203B,
    # CJK symbols
    0x3001, 0x3002, 0x3008, 0x3009, 0x300A, 0x300B, 0x300C, 0x300D, 0x300E, 0x300F,
    0x3010, 0x3011, 0x301C, 0x301D, 0x301F, 0x303D,
    # full-width forms
    0xFF01, 0xFF08, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3B, 0xFF3D, 0xFF5B, 0xFF5D,
    0xFF5E,
    # music signs, katakana middle dot, box-drawing lines
    0x266A, 0x266B, 0x266C, 0x30FB, 0x2500, 0x2501,
    # white space
    0x20, 0x09, 0x0A, 0x0D, 0x3000,
)
NOISE_CHARS = frozenset(chr(c) for c in _NOISE_CODEPOINTS)

_READING_MARKUP_RE = re.compile(r"\{([^{}|]+)\|([^{}|]*)\}")

_JA_COMPOUND_READINGS = (
    ("三日月", ("み", "か", "づき")),
    ("駆く", ("か", "く")),
)
_JA_NANI_FOLLOWERS = frozenset(("を", "が", "も", "に", "より"))
_JA_PARTICLE_READINGS = {"は": "わ", "へ": "え"}
_JA_SOKUON = ("っ", "ッ")
_JA_PARTICLE = "助詞"
_JA_SUFFIX = "接尾辞"
_JA_READING_FIELDS = ("kana", "pron", "kanaBase", "pronBase")
_VOWELS = frozenset("aeiou")


# --- language groups --------------------------------------------------------------------------


def is_cjk(language):
    return language in _CJK_LANGS


def is_korean(language):
    return language == "ko"


def is_supported_lang(language):
    return language in _READING_LANGS


def align_model_for(language):
    """The wav2vec2 model that replaces the alignment library's default, or None."""
    if language == "ja":
        return JA_ALIGN_MODEL
    if language == "yue":
        return ZH_ALIGN_MODEL
    return None


def align_lang_code(language):
    # Cantonese is written in Han characters: the Chinese aligner serves it.
    return "zh" if language == "yue" else language


# --- character classes ------------------------------------------------------------------------


def _is_kana(char):
    return "\u3040" <= char <= "\u30ff"


def _is_kanji(char):
    return (
        "\u4e00" <= char <= "\u9fff"
        or "\u3400" <= char <= "\u4dbf"
        or "\uf900" <= char <= "\ufaff"
        or char == "々"
    )


def _has_kanji(text):
    return any(_is_kanji(c) for c in text)


def _is_hangul(char):
    return "\uac00" <= char <= "\ud7af" or "\u1100" <= char <= "\u11ff" or "\u3130" <= char <= "\u318f"


def _is_alignable_hiragana(char):
    return "\u3040" <= char <= "\u309f" or char == "ー"


def to_hiragana(text):
    return "".join(chr(ord(c) - 0x60) if "\u30a1" <= c <= "\u30f6" else c for c in text)


def clean_for_alignment(text):
    if not text:
        return ""
    return "".join(c for c in text if c not in NOISE_CHARS)


def qwen_kept_len(text):
    """Characters the Qwen aligner keeps: letters, digits and the apostrophe."""
    return sum(1 for c in text or "" if c == "'" or unicodedata.category(c)[0] in "LN")


# --- reading markup ---------------------------------------------------------------------------


def parse_reading_markup(line):
    """Unwraps "{base|note}" markup; returns the plain line and its (start, end, note) spans."""
    parts = []
    spans = []
    length = 0
    pos = 0
    for match in _READING_MARKUP_RE.finditer(line):
        before = line[pos : match.start()]
        parts.append(before)
        length += len(before)
        base = match.group(1)
        note = match.group(2).strip()
        if note:
            spans.append((length, length + len(base), note))
        parts.append(base)
        length += len(base)
        pos = match.end()
    parts.append(line[pos:])
    return "".join(parts), spans


# --- lazily loaded libraries ------------------------------------------------------------------

_unavailable_libraries = set()


def _import_library(name):
    """Imports a tokenizer or romanizer. One that cannot be loaded is named in the log, once, and
    its ImportError raised on, so that the caller falls back as for any other failure of it."""
    try:
        return importlib.import_module(name)
    except ImportError as e:
        if name not in _unavailable_libraries:
            _unavailable_libraries.add(name)
            log(f"CJK library {name} could not be loaded: {e}")
        raise


@functools.lru_cache(maxsize=None)
def _ja_tagger():
    return _import_library("fugashi").Tagger()


@functools.lru_cache(maxsize=None)
def _kakasi():
    return _import_library("pykakasi").kakasi()


@functools.lru_cache(maxsize=None)
def _jieba():
    jieba = _import_library("jieba")
    jieba.initialize()
    return jieba


@functools.lru_cache(maxsize=None)
def _ko_transliter():
    hangul_romanize = _import_library("hangul_romanize")
    rule = _import_library("hangul_romanize.rule")
    return hangul_romanize.Transliter(rule.academic)


# --- Japanese ---------------------------------------------------------------------------------


class _Morpheme:
    __slots__ = ("surface", "pos1", "reading", "position")

    def __init__(self, surface, pos1, reading, position):
        self.surface = surface
        self.pos1 = pos1
        self.reading = reading
        self.position = position


def _dictionary_reading(feature):
    for name in _JA_READING_FIELDS:
        value = getattr(feature, name, None)
        if value and value != "*":
            return value
    return ""


def _tag_japanese(text):
    # The tagger skips ASCII spaces and would glue the words around them together; the
    # ideographic space is one character too, so positions still index the original text.
    tagged = text.replace(" ", "\u3000")
    morphemes = []
    search = 0
    for word in _ja_tagger()(tagged):
        surface = word.surface
        if not surface:
            continue
        found = tagged.find(surface, search)
        position = None
        if found >= 0:
            position = found
            search = found + len(surface)
        feature = word.feature
        morphemes.append(
            _Morpheme(surface, getattr(feature, "pos1", None), _dictionary_reading(feature), position)
        )
    return morphemes


def _spread_reading(kana, position, surface, reading):
    """Spreads a morpheme's reading over its characters: kana stay themselves, and each run of
    other characters takes the shortest stretch of the reading that lets the rest match."""
    runs = [(is_kana, "".join(chars)) for is_kana, chars in itertools.groupby(surface, _is_kana)]
    pattern = "".join(re.escape(to_hiragana(run)) if is_kana else "(.+?)" for is_kana, run in runs)
    for offset in range(len(surface)):
        kana[position + offset] = ""
    match = re.fullmatch(pattern, reading)
    if match is None:
        kana[position] = reading
        return
    offset = position
    group = 1
    for is_kana, run in runs:
        if is_kana:
            for j, char in enumerate(run):
                kana[offset + j] = char
        else:
            kana[offset] = match.group(group)
            group += 1
        offset += len(run)


def _apply_note_spans(kana, spans):
    for start, end, note in spans or ():
        if start >= len(kana):
            continue
        kana[start] = note
        for j in range(start + 1, min(end, len(kana))):
            kana[j] = ""


def _japanese_char_kana(text, spans=None, morphemes=None):
    """Kana per character of the text, so that any slice lines up with the same slice of the
    text even where display tokens cut a morpheme."""
    kana = list(text)
    if morphemes is None:
        morphemes = _tag_japanese(text)
    for index, morpheme in enumerate(morphemes):
        position = morpheme.position
        if position is None:
            continue
        surface = morpheme.surface
        if not _has_kanji(surface):
            if surface in _JA_PARTICLE_READINGS and morpheme.pos1 == _JA_PARTICLE:
                kana[position] = _JA_PARTICLE_READINGS[surface]
            continue
        following = morphemes[index + 1].surface if index + 1 < len(morphemes) else None
        previous = morphemes[index - 1].surface if index > 0 else None
        if surface == "何" and following in _JA_NANI_FOLLOWERS:
            reading = "なに"
        elif (
            surface == "色"
            and morpheme.pos1 == _JA_SUFFIX
            and previous is not None
            and not _has_kanji(previous)
        ):
            reading = "いろ"
        else:
            reading = to_hiragana(morpheme.reading)
        if reading:
            _spread_reading(kana, position, surface, reading)
    for compound, readings in _JA_COMPOUND_READINGS:
        start = text.find(compound)
        while start >= 0:
            for offset, reading in enumerate(readings):
                kana[start + offset] = reading
            start = text.find(compound, start + len(compound))
    _apply_note_spans(kana, spans)
    return kana


def _is_kana_note(note):
    return bool(note) and all(_is_kana(c) for c in note)


def tokenize_japanese_with_reading(text, spans=None):
    """(surface, hiragana) per morpheme. Latin notes cannot be fed to the hiragana aligner, so
    only kana notes take part; Latin, digits and unread kanji give no alignment characters."""
    kana_spans = [span for span in spans or () if _is_kana_note(span[2])]
    morphemes = _tag_japanese(text)
    kana = _japanese_char_kana(text, kana_spans, morphemes)
    pairs = []
    for morpheme in morphemes:
        if morpheme.position is None:
            pairs.append((morpheme.surface, ""))
            continue
        start, end = morpheme.position, morpheme.position + len(morpheme.surface)
        hiragana = to_hiragana("".join(kana[start:end]))
        pairs.append((text[start:end], "".join(c for c in hiragana if _is_alignable_hiragana(c))))
    return pairs


def _hepburn(kana):
    # Punctuation is shown as written; only a blank is kept where it stood between words.
    text = "".join(" " if c in NOISE_CHARS else c for c in kana).strip()
    if not text:
        return None
    try:
        romaji = "".join(chunk["hepburn"] for chunk in _kakasi().convert(text))
    except Exception:
        return None
    return " ".join(romaji.split()) or None


def _split_trailing_noise(kana):
    end = len(kana)
    while end > 0 and kana[end - 1] in NOISE_CHARS:
        end -= 1
    return kana[:end], kana[end:]


def _japanese_readings(tokens, line=None, spans=None):
    """Hepburn readings of consecutive tokens of one line, with the small tsu resolved across
    token boundaries."""
    base = line if line is not None else "".join(tokens)
    try:
        kana = _japanese_char_kana(base, spans)
    except Exception:
        kana = list(base)
        _apply_note_spans(kana, spans)

    token_kana = []
    search = 0
    for token in tokens:
        found = base.find(token, search) if token else -1
        if found >= 0:
            token_kana.append("".join(kana[found : found + len(token)]))
            search = found + len(token)
            continue
        # Read by itself rather than taking a neighbour's slice of the line.
        try:
            token_kana.append("".join(_japanese_char_kana(token)))
        except Exception:
            token_kana.append(token)

    readings = []
    doubles = []
    for kana_text in token_kana:
        core, trailing = _split_trailing_noise(kana_text)
        double = False
        if core.endswith(_JA_SOKUON):
            core = core[:-1]
            double = not trailing
        readings.append(_hepburn(core))
        doubles.append(double)

    for i, double in enumerate(doubles):
        if not double or i + 1 >= len(readings) or not readings[i + 1]:
            continue
        following = readings[i + 1]
        first = following[0]
        if first.isalpha() and first.lower() not in _VOWELS:
            consonant = "t" if following[:2].lower() == "ch" else first.lower()
            readings[i] = (readings[i] or "") + consonant
    return [r or None for r in readings]


# --- tokenization and alignment text ----------------------------------------------------------


def tokenize_for_alignment(text, language, spans=None):
    """(display token, alignment characters) pairs; a line's alignment text is their join."""
    if not text:
        return []
    if language == "ja":
        return tokenize_japanese_with_reading(text, spans)
    if language in ("zh", "yue"):
        return [(token, clean_for_alignment(token)) for token in _jieba().lcut(text) if token]
    return [(text, clean_for_alignment(text))]


def to_alignment_text(text, language):
    if language == "ja":
        return "".join(chars for _surface, chars in tokenize_japanese_with_reading(text or ""))
    return clean_for_alignment(text)


# --- readings ---------------------------------------------------------------------------------


def reading(text, language):
    """The romanized reading of a text, or None."""
    if not text or not clean_for_alignment(text):
        return None
    try:
        if language == "yue":
            parts = [
                re.sub(r"\d", "", jyutping)
                for _char, jyutping in _import_library("ToJyutping").get_jyutping_list(text)
                if jyutping
            ]
            return " ".join(p for p in parts if p) or None
        if language == "ja":
            return _japanese_readings([text])[0]
        if language == "zh":
            pypinyin = _import_library("pypinyin")
            tone = pypinyin.Style.TONE
            parts = [c[0] for c in pypinyin.pinyin(text, style=tone, errors="ignore") if c]
            return " ".join(parts) or None
        if language == "ko":
            if not any(_is_hangul(c) for c in text):
                return None
            return _ko_transliter().translit(text).strip() or None
    except Exception:
        return None
    return None


def _default_reading(text, language):
    return reading(text, language) if is_supported_lang(language) else None


def _apply_notes(words, line, spans, language):
    """Shows each note on the word where it starts, in place of that piece's own reading."""
    search = 0
    for entry in words:
        word = str(entry["word"])
        found = line.find(word, search)
        if found < 0:
            continue
        word_start, word_end = found, found + len(word)
        search = word_end
        overlapping = [s for s in spans if s[1] > word_start and s[0] < word_end]
        if not overlapping:
            continue
        parts = []
        cursor = word_start
        for start, end, note in overlapping:
            if start > cursor:
                parts.append(_default_reading(line[cursor:start], language))
            if start >= word_start:
                parts.append(note)
            cursor = max(cursor, end)
        if cursor < word_end:
            parts.append(_default_reading(line[cursor:word_end], language))
        parts = [p for p in parts if p]
        if parts:
            entry["reading"] = " ".join(parts)
        else:
            entry.pop("reading", None)


def attach_reading(entries, language, line=None, spans=None):
    """Sets (or, where a note covers nothing readable, removes) `reading` on the entries."""
    words = [e for e in entries if e.get("word")]
    if not words:
        return
    if language == "ja":
        # Notes already replaced the covered characters' kana before romanization.
        readings = _japanese_readings([str(e["word"]) for e in words], line, spans)
        for entry, value in zip(words, readings):
            if value:
                entry["reading"] = value
        return
    if language in ("zh", "yue", "ko"):
        for entry in words:
            value = reading(str(entry["word"]), language)
            if value is not None:
                entry["reading"] = value
    if spans and line:
        _apply_notes(words, line, spans, language)


# --- character times onto tokens --------------------------------------------------------------


def _number(value):
    if value is None or isinstance(value, bool):
        return None
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return None if number != number else number


def attribute_chars_to_tokens(surfaces, chars, fallback_start, fallback_end, align_lens=None):
    """Token entries from per-character times. A count that does not match the tokens' alignment
    characters spreads the line evenly instead of shifting every later token."""
    if align_lens is None:
        align_lens = [len(clean_for_alignment(s)) for s in surfaces]
    entries = [
        (_number(c.get("start")), _number(c.get("end")), _number(c.get("score"))) for c in chars
    ]
    tokens = []
    if sum(align_lens) != len(entries):
        starts = [s for s, _e, _c in entries if s is not None]
        ends = [e for _s, e, _c in entries if e is not None]
        start = starts[0] if starts else _number(fallback_start)
        if start is None:
            start = 0.0
        end = ends[-1] if ends else _number(fallback_end)
        if end is None or end <= start:
            end = start + 0.1
        step = (end - start) / max(1, sum(1 for n in align_lens if n > 0))
        k = 0
        for surface, n in zip(surfaces, align_lens):
            if n == 0:
                tokens.append({"word": surface, "punct": True})
                continue
            tokens.append(
                {"word": surface, "start": start + k * step, "end": start + (k + 1) * step, "estimated": True}
            )
            k += 1
        return tokens

    position = 0
    for surface, n in zip(surfaces, align_lens):
        if n == 0:
            tokens.append({"word": surface, "punct": True})
            continue
        own = entries[position : position + n]
        position += n
        starts = [s for s, _e, _c in own if s is not None]
        ends = [e for _s, e, _c in own if e is not None]
        scores = [c for _s, _e, c in own if c is not None]
        if starts and ends:
            token = {"word": surface, "start": starts[0], "end": ends[-1]}
            if scores:
                token["score"] = sum(scores) / len(scores)
            tokens.append(token)
        else:
            tokens.append({"word": surface, "estimated": True})
    return tokens


def merge_punct(tokens):
    """Folds punctuation tokens into the word before them (leading ones into the first word)."""
    merged = []
    leading = ""
    for token in tokens:
        if token.get("punct"):
            if merged:
                merged[-1]["word"] += token["word"]
            else:
                leading += token["word"]
            continue
        entry = {k: v for k, v in token.items() if k != "punct"}
        if not merged and leading:
            entry["word"] = leading + entry["word"]
            leading = ""
        merged.append(entry)
    return merged
