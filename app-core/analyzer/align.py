"""Alignment of lyrics that the user supplied, and the mapping of aligned words onto their lines.

The supplied text is what the singer sees: every non-empty line becomes one segment (or several,
when it is long) with the line's own text, in the given order. The aligner times the words; the
line mappers put those times onto the lines, estimate what the aligner could not time, and never
let a line vanish. A line the aligner could not time at all is still shown, as one estimated word
spanning its window, or, without line timings, the gap between its aligned neighbours.

Backends: WhisperX's `align` ("whisperx") or our CTC aligner ("ctc") form the wav2vec2 path; the
Qwen forced aligner ("qwen") has a path of its own that falls back to the wav2vec2 path whenever
it cannot deliver.
"""

import json
import math
import re

import analyzer_progress
import audio
import cjk
import gpu
import language as language_detection
import whisper_compat
from analyzer_errors import ParameterError
from analyzer_log import log

WINDOW_PAD_SECONDS = 0.5
SAMPLE_RATE = 16000
LOOKAHEAD = 6
MAX_WORDS_PER_LINE = 10

_NO_OVERRIDE = ("unknown", "und", "")
_NON_WORD = re.compile(r"[^\w]")


def _r3(value):
    return round(value, 3)


def _number(value):
    if value is None or isinstance(value, bool):
        return None
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return None if math.isnan(number) else number


# --- lyrics file ------------------------------------------------------------------------------


def _read_lyrics(lyrics_path):
    with open(lyrics_path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ParameterError(f"lyrics file {lyrics_path} does not hold a JSON object")
    lines = data.get("lines")
    if lines is None:
        lines = []
    if not isinstance(lines, list) or not all(isinstance(line, str) for line in lines):
        raise ParameterError(f"lyrics file {lyrics_path}: lines must be an array of texts")
    return lines, data.get("windows")


def _line_windows(windows, line_count):
    """(start, end) per lyric line, or None. One bad window discards them all: a partial set
    could pin lines to the wrong stretch of the song."""
    if windows is None:
        return None
    if not isinstance(windows, list) or len(windows) != line_count:
        log("Ignoring line timings: they don't match the lyric lines")
        return None
    pairs = []
    for window in windows:
        start = end = None
        if isinstance(window, dict):
            start = _window_value(window.get("start"))
            end = _window_value(window.get("end"))
        if start is None or end is None:
            log("Ignoring line timings: malformed window")
            return None
        pairs.append((start, end))
    for start, end in pairs:
        if not (math.isfinite(start) and math.isfinite(end)) or start < 0 or end <= start:
            log("Ignoring line timings: invalid window")
            return None
    return pairs


def _window_value(value):
    if value is None or isinstance(value, bool):
        return None
    try:
        return float(value)  # numbers written as text count too
    except (TypeError, ValueError):
        return None


def _clean_lines(raw_lines, windows):
    """Trimmed lines without reading markup, with their note spans and windows; empty lines
    drop out with their window, so the three lists stay parallel."""
    lines, notes, kept_windows = [], [], []
    for index, raw in enumerate(raw_lines):
        plain, spans = cjk.parse_reading_markup(raw.strip())
        stripped = plain.strip()
        if not stripped:
            continue
        if stripped != plain:  # a base that began or ended with blanks
            lead = len(plain) - len(plain.lstrip())
            spans = [
                (max(0, s - lead), min(len(stripped), e - lead), n)
                for s, e, n in spans
                if e - lead > 0 and s - lead < len(stripped)
            ]
        lines.append(stripped)
        notes.append(spans)
        if windows is not None:
            kept_windows.append(windows[index])
    return lines, notes, (kept_windows if windows is not None else None)


# --- the aligner ------------------------------------------------------------------------------


def _language_override(language_override):
    if isinstance(language_override, str) and language_override.strip().lower() not in _NO_OVERRIDE:
        return language_override
    return None


def _detect_language(samples, model_name, align_device, compute_type):
    analyzer_progress.progress(58, "Detecting language...")
    with gpu.gpu_model(f"whisper:{model_name}:lang_detect") as holder:
        model = whisper_compat.load_whisper_model(
            model_name, align_device, compute_type, task="transcribe"
        )
        holder.append(model)
        return language_detection.detect_language_multiwindow(model, samples)


def _window_segments(texts, windows, duration):
    return [
        {
            "text": text,
            "start": max(0.0, start - WINDOW_PAD_SECONDS),
            "end": min(duration, end + WINDOW_PAD_SECONDS),
        }
        for text, (start, end) in zip(texts, windows)
    ]


def _non_space_len(text):
    return sum(1 for c in str(text or "") if not c.isspace())


def _attribute_windows(output_segments, input_texts, input_lines):
    """Tags each output segment with the line whose window segment it came from.

    A backend returns one or more output segments per input segment, in input order (the
    wav2vec2 aligners split at sentence ends), and their texts together hold the input text's
    characters. Counting non-blank characters therefore finds where each input's share ends,
    also when sentences were merged or rejoined with other blanks."""
    index = 0
    consumed = 0
    targets = [_non_space_len(t) for t in input_texts]
    for segment in output_segments:
        while index < len(targets) - 1 and consumed >= targets[index]:
            index += 1
            consumed = 0
        if targets:
            segment["_line"] = input_lines[index]
        consumed += _non_space_len(segment.get("text"))


def _align_lyrics_wav2vec2(lines, notes, lang, windows, samples, duration, vocal_region,
                           align_device, cleanup):
    is_cjk = cjk.is_cjk(lang)
    pairs = None
    if is_cjk:
        pairs = [cjk.tokenize_for_alignment(line, lang, spans) for line, spans in zip(lines, notes)]
        texts = ["".join(chars for _surface, chars in p) for p in pairs]
        whole = "".join(texts)
        log(
            f"CJK alignment input: {len(whole)} chars across {sum(1 for t in texts if t)} "
            f"non-empty lines (lang={lang}, model={cjk.align_model_for(lang) or 'default'})"
        )
    else:
        texts = list(lines)
        whole = " ".join(lines)

    if windows is not None:
        line_indexes = [i for i, text in enumerate(texts) if text]
        segments = _window_segments(
            [texts[i] for i in line_indexes], [windows[i] for i in line_indexes], duration
        )
    else:
        line_indexes = None
        segments = [{"text": whole, "start": vocal_region[0], "end": vocal_region[1]}] if whole else []

    result = {"segments": [], "word_segments": []}
    if segments:
        result = whisper_compat.align_with_fallback(
            segments, samples, cjk.align_lang_code(lang), align_device,
            cleanup=cleanup, model_name=cjk.align_model_for(lang),
        )
    if windows is not None:
        _attribute_windows(result.get("segments") or [], [s["text"] for s in segments], line_indexes)

    if is_cjk:
        return _map_chars_to_lines_cjk(result, lines, pairs, notes, lang, windows, vocal_region=vocal_region)
    return _map_words_to_lines(result, lines, notes, lang, windows, vocal_region=vocal_region)


def _has_timed_unit(result):
    return any(
        _number(w.get("start")) is not None and _number(w.get("end")) is not None
        for s in (result or {}).get("segments") or []
        for w in s.get("words") or []
    )


def _align_lyrics_qwen(lines, notes, lang, windows, samples, duration, vocal_region, cleanup):
    import qwen_align

    if windows is not None:
        segments = _window_segments(lines, windows, duration)
    else:
        segments = [{"text": "\n".join(lines), "start": vocal_region[0], "end": vocal_region[1]}]
    try:
        result = qwen_align.qwen_align_with_cpu_fallback(segments, samples, lang, cleanup)
    except qwen_align.QwenUnsupportedError as e:
        log(f"Qwen aligner unsupported: {e}")
        return None
    except Exception as e:
        log(f"Qwen aligner failed: {e}")
        return None
    if windows is None and not _has_timed_unit(result):
        # Nothing timed at all: the wav2vec2 path can do better than estimates.
        return None
    if windows is not None:
        for index, segment in enumerate((result.get("segments") or [])[: len(lines)]):
            segment["_line"] = index
    mapped = _map_qwen_units_to_lines(result, lines, notes, lang, windows, vocal_region=vocal_region)
    if not mapped:
        return None
    log(
        f"Qwen lyrics alignment: {len(mapped)} lines, "
        f"{sum(len(s['words']) for s in mapped)} tokens"
    )
    return mapped


def _trim_words_to_vocals(segments, samples):
    """Cuts words that the aligner stretched across a long silence down to their longest sung
    piece; segment bounds then follow their words."""
    gaps = audio.silent_gaps(samples)
    if not gaps:
        return segments
    trimmed = 0
    for segment in segments:
        words = segment["words"]
        for word in words:
            start, end = word.get("start"), word.get("end")
            if start is None or end is None:
                continue
            cursor = start
            pieces = []
            for gap_start, gap_end in gaps:
                if gap_end <= cursor or gap_start >= end:
                    continue
                if gap_start > cursor:
                    pieces.append((cursor, gap_start))
                cursor = max(cursor, gap_end)
            if cursor < end:
                pieces.append((cursor, end))
            if not pieces or (len(pieces) == 1 and pieces[0] == (start, end)):
                continue
            best = max(pieces, key=lambda p: p[1] - p[0])  # max keeps the earliest of equals
            word["start"], word["end"] = _r3(best[0]), _r3(best[1])
            trimmed += 1
        if words:
            segment["start"] = words[0]["start"]
            segment["end"] = max(segment["start"], words[-1]["end"])
    if trimmed:
        log(f"Trimmed {trimmed} words stretched over vocal silences")
    return segments


def align_lyrics(lyrics_path, vocals_path, device, *, model_name="large-v3", language_override=None,
                 pre_align_cleanup=None):
    """Times the supplied lyric lines against the vocal stem; returns the transcript body
    (`language`, `segments`, `source` "lyrics")."""
    analyzer_progress.progress(55, "Loading lyrics...")
    raw_lines, raw_windows = _read_lyrics(lyrics_path)
    log(f"Lyrics loaded: {len(raw_lines)} lines")
    windows = _line_windows(raw_windows, len(raw_lines))
    lines, notes, windows = _clean_lines(raw_lines, windows)
    if windows is not None:
        log(f"Line timings provided: aligning words within {len(windows)} line windows")
    note_count = sum(len(n) for n in notes)
    if note_count:
        log(f"Lyric notes: {note_count}")

    import whisperx

    samples = whisperx.load_audio(vocals_path)
    duration = len(samples) / SAMPLE_RATE
    log(f"Vocals audio loaded: {len(samples)} samples ({duration:.1f}s)")

    analyzer_progress.progress(56, "Detecting vocal regions...")
    vocal_region = audio.detect_vocal_region(samples)
    align_device = whisper_compat.align_device_for(device)
    compute_type = whisper_compat.compute_type_for(align_device)

    lang = _language_override(language_override)
    if lang is not None:
        log(f"Using language override: '{lang}'")
        analyzer_progress.progress(59, f"Language override: {lang}")
    else:
        lang = _detect_language(samples, model_name, align_device, compute_type)
        log(f"Detected language: '{lang}'")
        analyzer_progress.progress(59, f"Detected language: {lang}")

    analyzer_progress.progress(80, f"Final alignment from {vocal_region[0]:.1f}s...")
    segments = None
    if whisper_compat.get_align_backend() == "qwen":
        import qwen_align

        if qwen_align.is_supported(lang):
            segments = _align_lyrics_qwen(
                lines, notes, lang, windows, samples, duration, vocal_region, pre_align_cleanup
            )
            if segments is None:
                log("Qwen lyrics alignment unavailable; falling back to wav2vec2 path")
    if segments is None:
        segments = _align_lyrics_wav2vec2(
            lines, notes, lang, windows, samples, duration, vocal_region, align_device,
            pre_align_cleanup,
        )

    segments = _trim_words_to_vocals(segments, samples)
    analyzer_progress.progress(90, f"Alignment complete: {len(segments)} segments, lang={lang}")
    if segments:
        log(f"First segment: '{segments[0]['text'][:100]}'")
        log(f"Last segment: '{segments[-1]['text'][:100]}'")
    return {"language": lang, "segments": segments, "source": "lyrics"}


# --- line mapping -----------------------------------------------------------------------------


def _normalize(text):
    return _NON_WORD.sub("", text).lower()


def _collect_aligned(output_segments):
    """The backend's words in output order. Untimed entries stay, so that a mapper treats them
    as missing instead of taking a later occurrence of the same word."""
    entries = []
    for segment in output_segments:
        for word in segment.get("words") or []:
            text = str(word.get("word") or "").strip()
            if not text:
                continue
            entries.append(
                {
                    "word": text,
                    "norm": _normalize(text),
                    "start": _number(word.get("start")),
                    "end": _number(word.get("end")),
                    "score": _number(word.get("score")),
                }
            )
    return entries


def _log_stream(label, unit, entries):
    timed = sum(1 for e in entries if e["start"] is not None and e["end"] is not None)
    log(f"{label}: {len(entries)} {unit} emitted ({timed} timed, {len(entries) - timed} NaN)")


def _entries_per_line(result, line_count):
    """With windows: each line reads only what came back for its own window segment."""
    per_line = [[] for _ in range(line_count)]
    for segment in result.get("segments") or []:
        line = segment.get("_line")
        if line is not None and 0 <= line < line_count:
            per_line[line].extend(_collect_aligned([segment]))
    return per_line


def _interpolate_missing(words):
    """Gives untimed words of a line times between their timed neighbours: each takes half of
    what is left of the gap, so a run of them stays in order."""
    if all(w["start"] is not None for w in words) or all(w["start"] is None for w in words):
        return
    measured = [w for w in words if w["start"] is not None]
    first_start, last_end = measured[0]["start"], measured[-1]["end"]
    untimed = [i for i, w in enumerate(words) if w["start"] is None]
    for i in untimed:
        start = next((words[j]["end"] for j in range(i - 1, -1, -1) if words[j]["start"] is not None),
                     first_start)
        following = next((words[j]["start"] for j in range(i + 1, len(words))
                          if words[j]["start"] is not None), last_end)
        words[i]["start"] = _r3(start)
        words[i]["end"] = _r3((start + following) / 2)


def _hold_words_in_window(words, window_end):
    # The wav2vec2 aligners often end a word just after its onset; keep each word lit until the
    # next one starts, and the last until the line's window closes.
    for word, following in zip(words, words[1:]):
        word["end"] = _r3(max(word["end"], following["start"]))
    if words:
        words[-1]["end"] = _r3(max(words[-1]["end"], window_end))


def _line_segment(line, words):
    start = words[0]["start"]
    return {"text": line, "start": start, "end": max(words[-1]["end"], start), "words": words}


def _estimated_line(line, start, end):
    return [{"word": line, "start": _r3(start), "end": _r3(end), "estimated": True}]


def _attach_line_reading(words, lang, line, spans):
    if cjk.is_supported_lang(lang) or spans:
        cjk.attach_reading(words, lang, line, spans)


def _place_unaligned_lines(per_line, lines, notes, lang, vocal_region):
    """Gives each line the aligner could not time (None in `per_line`) an estimated place
    between its timed neighbours, shared evenly by a run of such lines."""
    missing = [i for i, segment in enumerate(per_line) if segment is None]
    if not missing:
        return
    region_start, region_end = vocal_region if vocal_region is not None else (None, None)
    index = 0
    while index < len(per_line):
        if per_line[index] is not None:
            index += 1
            continue
        run_end = index
        while run_end + 1 < len(per_line) and per_line[run_end + 1] is None:
            run_end += 1
        before = per_line[index - 1] if index > 0 else None
        after = per_line[run_end + 1] if run_end + 1 < len(per_line) else None
        if before is not None:
            low = before["end"]
        elif after is not None:
            low = after["start"] if region_start is None else min(region_start, after["start"])
        else:
            low = region_start if region_start is not None else 0.0
        if after is not None:
            high = after["start"]
        elif before is not None:
            high = before["end"] if region_end is None else max(region_end, before["end"])
        else:
            high = region_end if region_end is not None else low
        high = max(low, high)
        step = (high - low) / (run_end - index + 1)
        for k, i in enumerate(range(index, run_end + 1)):
            words = _estimated_line(lines[i], low + k * step, low + (k + 1) * step)
            _attach_line_reading(words, lang, lines[i], notes[i])
            per_line[i] = _line_segment(lines[i], words)
        index = run_end + 1
    log(f"Estimated times for {len(missing)} lines the aligner could not time")


def _repair_overlaps(segments):
    previous_end = None
    for segment in segments:
        if previous_end is not None and segment["start"] < previous_end:
            segment["start"] = previous_end
            if segment["end"] < segment["start"]:
                segment["end"] = segment["start"]
        previous_end = segment["end"]


def _split_long_segments(segments, joiner):
    out = []
    for segment in segments:
        words = segment["words"]
        if len(words) <= MAX_WORDS_PER_LINE:
            out.append(segment)
            continue
        for first in range(0, len(words), MAX_WORDS_PER_LINE):
            piece = words[first : first + MAX_WORDS_PER_LINE]
            out.append(
                {
                    "text": joiner.join(str(w["word"]) for w in piece),
                    "start": piece[0]["start"],
                    "end": piece[-1]["end"],
                    "words": piece,
                }
            )
    return out


def _finish(per_line, lines, notes, lang, vocal_region):
    _place_unaligned_lines(per_line, lines, notes, lang, vocal_region)
    segments = [s for s in per_line if s is not None]
    _repair_overlaps(segments)
    return segments


def _map_words_to_lines(result, lines, notes, lang, windows, *, vocal_region=None):
    """Lines of languages written with spaces, from the wav2vec2 aligners' words."""
    stream = _collect_aligned(result.get("segments") or [])
    _log_stream("Final alignment", "words", stream)
    per_window = _entries_per_line(result, len(lines)) if windows is not None else None
    shared_cursor = 0
    interpolated = unmatched = 0
    per_line = []
    for i, line in enumerate(lines):
        candidates, cursor = (per_window[i], 0) if windows is not None else (stream, shared_cursor)
        words = []
        for text in line.split():
            norm = _normalize(text)
            match = None
            if norm:
                for j in range(cursor, min(cursor + LOOKAHEAD, len(candidates))):
                    if candidates[j]["norm"] == norm:
                        match = candidates[j]
                        cursor = j + 1
                        break
            if match is not None and match["start"] is not None and match["end"] is not None:
                word = {"word": text, "start": _r3(match["start"]), "end": _r3(match["end"])}
                if match["score"] is not None:
                    word["score"] = _r3(match["score"])
                words.append(word)
                continue
            if match is not None:
                interpolated += 1
            else:
                unmatched += 1
            words.append({"word": text, "start": None, "end": None, "estimated": True})
        if windows is None:
            shared_cursor = cursor
        _interpolate_missing(words)
        if words[0]["start"] is None:
            if windows is None:
                per_line.append(None)
                continue
            words = _estimated_line(line, *windows[i])
        _attach_line_reading(words, lang, line, notes[i])
        if windows is not None:
            _hold_words_in_window(words, windows[i][1])
        per_line.append(_line_segment(line, words))

    segments = _finish(per_line, lines, notes, lang, vocal_region)
    log(
        f"Lyrics alignment: {len(segments)} lines preserved, "
        f"{sum(len(s['words']) for s in segments)} words ({interpolated} interpolated from NaN, "
        f"{unmatched} unmatched lyric words)"
    )
    return _split_long_segments(segments, " ")


def _chars_per_window_line(result, line_pairs):
    per_line = _entries_per_line(result, len(line_pairs))
    return [
        entries[: sum(len(chars) for _surface, chars in pairs)]
        for entries, pairs in zip(per_line, line_pairs)
    ]


def _map_chars_to_lines_cjk(result, lines, line_pairs, notes, lang, windows, *, vocal_region=None):
    """Lines of Japanese, Chinese and Cantonese, from one aligned entry per alignment character."""
    stream = _collect_aligned(result.get("segments") or [])
    _log_stream("CJK alignment", "chars", stream)
    per_window = _chars_per_window_line(result, line_pairs) if windows is not None else None
    position = 0
    skipped = 0
    per_line = []
    for i, line in enumerate(lines):
        pairs = line_pairs[i]
        lengths = [len(chars) for _surface, chars in pairs]
        count = sum(lengths)
        words = []
        if count == 0:
            # Nothing here reaches the character aligner (Latin letters only, in Japanese).
            skipped += 1
        else:
            if windows is not None:
                chars = per_window[i]
            else:
                chars = stream[position : position + count]
                position += len(chars)
            starts = [c["start"] for c in chars if c["start"] is not None]
            ends = [c["end"] for c in chars if c["end"] is not None]
            fallback_start = starts[0] if starts else None
            fallback_end = ends[-1] if ends else None
            if fallback_start is None or fallback_end is None:
                if windows is not None:
                    fallback_start, fallback_end = windows[i]
                else:
                    # Nothing measured and no window: spreading over the song's first tenth
                    # of a second would be wrong; the line is placed by its neighbours instead.
                    chars = None
            tokens = []
            if chars is not None:
                tokens = cjk.merge_punct(
                    cjk.attribute_chars_to_tokens(
                        [surface for surface, _chars in pairs], chars, fallback_start,
                        fallback_end, lengths,
                    )
                )
            for token in tokens:
                if token.get("start") is None or token.get("end") is None:
                    continue
                start = _r3(token["start"])
                word = {"word": token["word"], "start": start, "end": max(start, _r3(token["end"]))}
                if token.get("score") is not None:
                    word["score"] = _r3(token["score"])
                if token.get("estimated"):
                    word["estimated"] = True
                words.append(word)
        if not words:
            if windows is None:
                per_line.append(None)
                continue
            words = _estimated_line(line, *windows[i])
        cjk.attach_reading(words, lang, line, notes[i])
        if windows is not None:
            _hold_words_in_window(words, windows[i][1])
        per_line.append(_line_segment(line, words))

    segments = _finish(per_line, lines, notes, lang, vocal_region)
    log(
        f"CJK lyrics alignment: {len(segments)} lines, {sum(len(s['words']) for s in segments)} "
        f"tokens ({skipped} empty lines skipped)"
    )
    return _split_long_segments(segments, "")


def _split_units_at_boundaries(units, kept_lengths):
    """Cuts tokens that the Qwen tokenizer merged across a line boundary (the last word of one
    line with the first of the next), sharing their time in proportion to kept characters."""
    boundaries = []
    total = 0
    for length in kept_lengths:
        total += length
        boundaries.append(total)
    out = []
    count = 0
    for unit in units:
        n = cjk.qwen_kept_len(unit["word"])
        cuts = [b - count for b in boundaries if count < b < count + n]
        count += n
        if not cuts:
            out.append(unit)
            continue
        pieces = []  # (text, kept characters before the piece, kept characters in it)
        text = ""
        kept = offset = 0
        for char in unit["word"]:
            text += char
            if cjk.qwen_kept_len(char):
                kept += 1
                if cuts and offset + kept == cuts[0]:
                    pieces.append((text, offset, kept))
                    offset += kept
                    text, kept = "", 0
                    cuts.pop(0)
        if text:
            pieces.append((text, offset, kept))
        timed = unit["start"] is not None and unit["end"] is not None
        span = unit["end"] - unit["start"] if timed else 0.0
        for piece_text, piece_offset, piece_kept in pieces:
            piece = dict(unit, word=piece_text)
            if timed:
                piece["start"] = unit["start"] + span * piece_offset / n
                piece["end"] = unit["start"] + span * (piece_offset + piece_kept) / n
            out.append(piece)
    return out


def _map_qwen_units_to_lines(result, lines, notes, lang, windows, *, vocal_region=None):
    """Lines from the Qwen aligner's tokens, whose texts together give each line's letters,
    digits and apostrophes."""
    kept_lengths = [cjk.qwen_kept_len(line) for line in lines]
    if windows is not None:
        units_per_line = _entries_per_line(result, len(lines))
    else:
        units = _split_units_at_boundaries(
            _collect_aligned(result.get("segments") or []), kept_lengths
        )
        units_per_line = []
        taken = 0
        total = 0
        next_unit = 0
        for length in kept_lengths:
            own = []
            if length:
                total += length
                # Bounded by kept characters, so a mismatch stays local to the lines around it.
                while next_unit < len(units) and taken < total:
                    own.append(units[next_unit])
                    taken += cjk.qwen_kept_len(units[next_unit]["word"])
                    next_unit += 1
            units_per_line.append(own)

    per_line = []
    for i, line in enumerate(lines):
        words = []
        if kept_lengths[i]:
            for unit in units_per_line[i]:
                if unit["start"] is None or unit["end"] is None:
                    continue
                start = _r3(unit["start"])
                word = {"word": unit["word"], "start": start, "end": max(start, _r3(unit["end"]))}
                if unit["score"] is not None:
                    word["score"] = _r3(unit["score"])
                words.append(word)
        if not words:
            if windows is None:
                per_line.append(None)
                continue
            words = _estimated_line(line, *windows[i])
        _attach_line_reading(words, lang, line, notes[i])
        if windows is not None:
            _hold_words_in_window(words, windows[i][1])
        per_line.append(_line_segment(line, words))

    segments = _finish(per_line, lines, notes, lang, vocal_region)
    return _split_long_segments(segments, "" if cjk.is_cjk(lang) else " ")
