"""Removes text that speech recognition invents where nobody sings.

Whisper fills silence with the closing words of online videos and with subtitle
credits (Russian ones above all). Two levels of defence:

- `is_hallucination` flags whole recognition segments before alignment;
- `remove_hallucinated_words` drops banned words from timed words, together with
  the attribution words that stand just around them.
"""

# Subtitle credits name one prolific author and the community subtitling site; the
# handle turns up in three spellings.
BANNED_WORDS = (
    "DimaTorzok",
    "ДимаТорзок",
    "Dima_Torzok",
    "Amara.org",
)

HALLUCINATION_PHRASES = (
    "продолжение следует",
    "подписывайтесь на канал",
    "редактор субтитров",
    "корректор субтитров",
    "субтитры подогнал",
    "субтитры подогнала",
    "субтитры сделал",
    "субтитры сделала",
    "thanks for watching",
    "please subscribe",
    "like and subscribe",
    "satsang with mooji",
    "song lyrics",
    "all rights reserved",
    "subtitles by",
    "captions by",
)

ATTRIBUTION_WORDS = frozenset((
    "субтитры", "субтитр", "подписи", "титры",
    "сделал", "сделала", "сделали",
    "создал", "создала", "создали",
    "делал", "делала", "делали",
    "создавал", "создавала", "создавали",
    "подготовил", "подготовила", "подготовили",
    "редактировал", "редактировала", "редактировали",
    "выполнил", "выполнила", "выполнили",
    "подогнал", "подогнала", "подогнали",
    "перевёл", "перевела", "перевели",
    "редактор", "корректор", "переводчик",
    "subtitles", "subtitle", "captions", "caption",
    "transcribed", "transcript", "transcription",
    "editor", "translator", "proofreader",
))

# Words before and after a banned word that may belong to its credit line.
_ATTRIBUTION_BEFORE = 4
_ATTRIBUTION_AFTER = 2

_STRIP_TABLE = str.maketrans("", "", ".,!?;:\"'")


def _clean(word):
    return str(word).translate(_STRIP_TABLE).lower()


_BANNED_CLEAN = frozenset(_clean(w) for w in BANNED_WORDS)


def _log(msg):
    print(f"[quillborant:LOG] {msg}", flush=True)


def _is_banned(cleaned):
    return cleaned in _BANNED_CLEAN


def _is_attribution(cleaned):
    return cleaned in ATTRIBUTION_WORDS


def is_hallucination(segment):
    """True when a recognition segment is invented text to be dropped."""
    text = str(segment.get("text") or "").strip()
    if not text:
        return True
    lowered = text.lower()
    if any(phrase in lowered for phrase in HALLUCINATION_PHRASES):
        return True
    words = text.split()
    flagged = 0
    for word in words:
        cleaned = _clean(word)
        if _is_banned(cleaned) or _is_attribution(cleaned):
            flagged += 1
    if flagged == len(words):
        return True
    # Two words are too few to judge by proportion.
    return len(words) >= 3 and flagged * 2 >= len(words)


def remove_hallucinated_words(words):
    """The timed words without banned words and the attribution words around them."""
    if not words:
        return words
    cleaned = [_clean(w.get("word", "")) for w in words]
    marked = [False] * len(words)
    for i, form in enumerate(cleaned):
        if not _is_banned(form):
            continue
        marked[i] = True
        for j in range(max(0, i - _ATTRIBUTION_BEFORE), i):
            if _is_attribution(cleaned[j]):
                marked[j] = True
        for j in range(i + 1, min(len(words), i + 1 + _ATTRIBUTION_AFTER)):
            if _is_attribution(cleaned[j]):
                marked[j] = True
    if not any(marked):
        return list(words)
    removed = [str(w.get("word", "")) for w, m in zip(words, marked) if m]
    _log(f"Removed hallucination ({len(removed)} words): {' '.join(removed)}")
    return [w for w, m in zip(words, marked) if not m]
