"""Transcription of a vocal stem into word-timed display lines.

Whisper gives sentence-level segments whose words are timed afterwards by forced
alignment; Parakeet gives words with times of its own. Both end in the same line
building, so that the player sees the same kind of lines from either engine.
"""

import re

import analyzer_progress
import audio
import cjk
import gpu
import hallucination
import language as lang_detect
import parakeet
import whisper_compat
from analyzer_log import log

SAMPLE_RATE = 16000

MAX_WORD_GAP = 3.0
MIN_SENTENCE_GAP = 0.05
MIN_WORDS_PER_LINE = 3
MAX_WORDS_PER_LINE = 10
MIN_SPLIT_SIZE = 4
# A cut is searched among this many leading words of what remains of a long line.
_SPLIT_SEARCH_WORDS = 14
# Gaps at or below this (heavy overlap) say nothing about phrasing.
_SPLIT_MIN_GAP = -1.0

_SENTENCE_ENDERS = (".", "!", "?", ",")
_CJK_SENTENCE_ENDERS = ("。", "！", "？", "、", "．", "，")

# How far ahead of the cursor an aligned word may lie and still match an input word.
_RECOVERY_WINDOW = 8
# Length given to a word whose span cannot be derived from its neighbours.
_FALLBACK_WORD_SECONDS = 0.1

INITIAL_PROMPT = (
    "Everything before and including GO is INSTRUCTIONS. DON'T INCLUDE IN TRANSCRIPT. "
    "Song Lyrics transcript. Split lines with punctuation. No annotations or descriptions. GO"
)


def _progress(pct, msg):
    analyzer_progress.progress(pct, msg)


def _whisper_asr_options(beam_size):
    # Songs are not speech: no conditioning on earlier text, no temperature fallback and
    # no silence or repetition heuristics, which drop sung repeats and quiet verses.
    return {
        "beam_size": beam_size,
        "initial_prompt": INITIAL_PROMPT,
        "temperatures": [0.0],
        "condition_on_previous_text": False,
        "compression_ratio_threshold": 10,
        "log_prob_threshold": -10.0,
        "no_speech_threshold": 0.0,
        "repetition_penalty": 1,
        "no_repeat_ngram_size": 0,
        "suppress_blank": False,
    }


def _usable_override(language):
    if language is None:
        return None
    if str(language).strip().lower() in ("", "und", "unknown"):
        return None
    return language


def _load_audio(path):
    import whisperx

    return whisperx.load_audio(path)


# ---------------------------------------------------------------------------
# Transcription


def transcribe_vocals(
    vocals_path,
    device,
    *,
    model_name="large-v3",
    beam_size=5,
    batch_size=16,
    engine="whisper",
    language_override=None,
    cleanup_fn=None,
):
    """Transcribes the vocal stem; returns {language, segments, source}."""
    compute_type = whisper_compat.compute_type_for(device)
    if device == "mps":
        # Whisper's runtime, the wav2vec2 aligner and Parakeet have no Apple GPU path.
        device = "cpu"
        compute_type = "float32"
    override = _usable_override(language_override)

    _progress(55, f"Loading audio ({vocals_path})...")
    full = _load_audio(vocals_path)
    duration = len(full) / SAMPLE_RATE
    log(f"Audio loaded: {len(full)} samples ({duration:.1f}s) from {vocals_path}")

    _progress(56, "Detecting vocal region...")
    vocal_start, vocal_end = audio.detect_vocal_region(full)
    trimmed = full[int(vocal_start * SAMPLE_RATE):int(vocal_end * SAMPLE_RATE)]
    log(
        f"Trimmed to vocal region: {vocal_start:.1f}s-{vocal_end:.1f}s "
        f"({len(trimmed) / SAMPLE_RATE:.1f}s)"
    )
    trimmed = audio.normalize_rms(audio.highpass_filter(trimmed))

    log(
        f"Settings: engine={engine}, model={model_name}, beam_size={beam_size}, "
        f"batch_size={batch_size}"
    )
    whisper_args = dict(
        trimmed=trimmed,
        full=full,
        offset=vocal_start,
        device=device,
        compute_type=compute_type,
        model_name=model_name,
        beam_size=beam_size,
        batch_size=batch_size,
    )
    if engine == "parakeet":
        kind, payload, language, engine_used = _transcribe_parakeet_or_fallback(
            vocals_path, override, cleanup_fn, whisper_args
        )
        if kind == "words":
            return _build_result_from_words(payload, language, engine_used, duration)
        segments = payload
    else:
        segments, language = _transcribe_whisper(language_override=override, **whisper_args)
        engine_used = "whisper"
    return _build_result_from_raw_segments(
        segments, full, language, device, cleanup_fn, engine_used, duration
    )


def _announce_override(language):
    log(f"Using language override: '{language}'")
    _progress(59, f"Language override: {language}")


def _transcribe_whisper(
    *, trimmed, full, offset, device, compute_type, model_name, beam_size, batch_size,
    language_override,
):
    options = _whisper_asr_options(beam_size)
    with gpu.gpu_model(f"whisper:{model_name}") as holder:
        if language_override is not None:
            language = language_override
            _announce_override(language)
            model = whisper_compat.load_whisper_model(
                model_name, device, compute_type,
                task="transcribe", language=language, asr_options=options,
            )
            holder.append(model)
        else:
            _progress(58, "Detecting language from vocals (multi-window)...")
            model = whisper_compat.load_whisper_model(
                model_name, device, compute_type, task="transcribe", asr_options=options,
            )
            holder.append(model)
            language = lang_detect.detect_language_multiwindow(model, full)
            log(f"Final detected language: '{language}'")
            _progress(59, f"Detected language: {language}")
        log(f"Model ready for lang={language}")
        _progress(60, "Transcribing vocals...")
        result = model.transcribe(
            trimmed, batch_size=batch_size, task="transcribe", language=language, chunk_size=30
        )
    segments = []
    # Whisper heard only the vocal region; put its times back on the song's timeline.
    for seg in (result or {}).get("segments") or []:
        shifted = dict(seg)
        shifted["start"] = round(seg["start"] + offset, 3)
        shifted["end"] = round(seg["end"] + offset, 3)
        segments.append(shifted)
    return segments, language


def _transcribe_parakeet_or_fallback(vocals_path, override, cleanup_fn, whisper_args):
    """Returns (kind, payload, language, engine used); kind is "words" or "segments"."""
    device = whisper_args["device"]
    if override is not None:
        language = override
        _announce_override(language)
    else:
        _progress(58, "Detecting language with whisper-tiny...")
        if cleanup_fn is not None:
            cleanup_fn()
        with gpu.gpu_model("whisper-tiny:lang_detect") as holder:
            model = whisper_compat.load_whisper_model(
                "tiny", device, whisper_args["compute_type"], task="transcribe"
            )
            holder.append(model)
            language = lang_detect.detect_language_multiwindow(model, whisper_args["full"])
        log(f"Final detected language: '{language}'")
        _progress(59, f"Detected language: {language}")

    if not parakeet.is_supported(language):
        log(f"Language '{language}' not in Parakeet's supported set; falling back to Whisper")
        gpu.hard_free_gpu("parakeet_unsupported_lang")
        segments, language = _transcribe_whisper(language_override=language, **whisper_args)
        return "segments", segments, language, "whisper-fallback"

    try:
        # Parakeet reads the stem file itself: its times already lie on the song's timeline.
        words, backend = parakeet.transcribe(
            vocals_path, device, language,
            batch_size=whisper_args["batch_size"], cleanup_fn=cleanup_fn,
        )
    except parakeet.ParakeetEmptyOutputError as e:
        log(f"{e}; falling back to Whisper for this song")
        gpu.hard_free_gpu("parakeet_empty_output")
        segments, language = _transcribe_whisper(language_override=language, **whisper_args)
        return "segments", segments, language, "whisper-fallback"
    engine_used = "onnx-cpu-fallback" if backend == "onnx-cpu-fallback" else "parakeet"
    return "words", words, language, engine_used


def _coverage_line(covered, duration):
    pct = covered / duration * 100 if duration > 0 else 0
    return f"Coverage: {covered:.1f}s / {duration:.1f}s ({pct:.0f}%)"


def _filter_hallucinations(segments):
    kept = []
    removed = 0
    for seg in segments:
        if hallucination.is_hallucination(seg):
            removed += 1
            log(
                f"Discarded hallucination [{seg['start']:.2f}-{seg['end']:.2f}] "
                f"({seg['end'] - seg['start']:.2f}s): {str(seg.get('text') or '')[:80]!r}"
            )
        else:
            kept.append(seg)
    if removed:
        log(f"Kept {len(kept)} segments, discarded {removed} hallucinations")
    return kept


def _build_result_from_raw_segments(
    segments, full, language, device, cleanup_fn, engine_used, duration
):
    total_words = sum(len(str(s.get("text") or "").split()) for s in segments)
    log(
        f"Transcription ({engine_used}): language='{language}', segments={len(segments)}, "
        f"~{total_words} words"
    )
    for i, seg in enumerate(segments):
        text = str(seg.get("text") or "")
        seg_duration = seg["end"] - seg["start"]
        count = len(text.split())
        wps = count / seg_duration if seg_duration > 0 else 0
        log(
            f"  seg {i}: {seg['start']:.2f}-{seg['end']:.2f} ({seg_duration:.2f}s), "
            f"{count} words, {wps:.1f} w/s: {text.strip()[:80]}"
        )
    kept = _filter_hallucinations(segments)
    log(_coverage_line(sum(s["end"] - s["start"] for s in kept), duration))
    _progress(75, f"Language: {language}")
    if not kept:
        _progress(90, f"No speech found, lang={language}")
        return {"language": language, "segments": [], "source": "generated"}
    result = _align_and_build(kept, full, language, device, cleanup_fn)
    result["source"] = "generated"
    return result


def _log_lines_summary(lines):
    if not lines:
        return
    log(f"First segment: '{lines[0]['text'][:100]}'")
    log(f"First word: '{lines[0]['words'][0]}'")
    log(f"Last segment: '{lines[-1]['text'][:100]}'")


def _build_result_from_words(words, language, engine_used, duration):
    log(f"Transcription ({engine_used}): language='{language}', words={len(words)}")
    if words:
        log(_coverage_line(words[-1]["end"] - words[0]["start"], duration))
    _progress(75, f"Language: {language}")
    _progress(80, "Building segments from Parakeet word timestamps...")
    lines = _build_segments(hallucination.remove_hallucinated_words(words))
    _progress(90, f"Transcription complete: {len(lines)} segments, lang={language}")
    _log_lines_summary(lines)
    return {"language": language, "segments": lines, "source": "generated"}


# ---------------------------------------------------------------------------
# Line building


def _make_line(words, cjk_join):
    joiner = "" if cjk_join else " "
    return {
        "text": joiner.join(str(w["word"]) for w in words),
        "start": words[0]["start"],
        "end": words[-1]["end"],
        "words": list(words),
    }


def _ends_sentence(word, cjk_join):
    enders = _CJK_SENTENCE_ENDERS if cjk_join else _SENTENCE_ENDERS
    return str(word).rstrip().endswith(enders)


def _starts_capital(word, cjk_join):
    # Scripts without letter case never pass, so their lines close only at long pauses
    # and at the word limit.
    return cjk_join or str(word)[:1].isupper()


def _group_words(words, cjk_join):
    groups = []
    current = []
    for word in words:
        if current:
            last = current[-1]
            gap = word["start"] - last["end"]
            if gap > MAX_WORD_GAP or (
                len(current) >= MIN_WORDS_PER_LINE
                and gap >= MIN_SENTENCE_GAP
                and _ends_sentence(last["word"], cjk_join)
                and _starts_capital(word["word"], cjk_join)
            ):
                groups.append(current)
                current = []
        current.append(word)
    if current:
        groups.append(current)
    return groups


def _merge_short_groups(groups):
    merged = True
    while merged:
        merged = False
        i = 0
        while i < len(groups):
            if len(groups[i]) >= MIN_WORDS_PER_LINE or len(groups) <= 1:
                i += 1
                continue
            if i == 0:
                backwards = False
            elif i == len(groups) - 1:
                backwards = True
            else:
                gap_before = groups[i][0]["start"] - groups[i - 1][-1]["end"]
                gap_after = groups[i + 1][0]["start"] - groups[i][-1]["end"]
                backwards = gap_before <= gap_after
            if backwards:
                groups[i - 1] = groups[i - 1] + groups[i]
            else:
                groups[i + 1] = groups[i] + groups[i + 1]
            del groups[i]
            merged = True
    return groups


def _split_long_group(words):
    pieces = []
    remaining = words
    while len(remaining) > MAX_WORDS_PER_LINE:
        search_end = min(len(remaining), _SPLIT_SEARCH_WORDS)
        cut = None
        widest = _SPLIT_MIN_GAP
        for pos in range(MIN_SPLIT_SIZE, search_end):
            gap = remaining[pos]["start"] - remaining[pos - 1]["end"]
            if gap > widest:
                widest = gap
                cut = pos
        if cut is None:
            cut = search_end // 2
        pieces.append(remaining[:cut])
        remaining = remaining[cut:]
    pieces.append(remaining)
    return pieces


def _build_segments(words, cjk=False):
    """Groups timed words (in time order) into display lines."""
    if not words:
        return []
    groups = _merge_short_groups(_group_words(words, cjk))
    lines = [_make_line(g, cjk) for g in groups]
    for line in lines:
        log(f"Segment [{line['start']:.1f}-{line['end']:.1f}]: {line['text'][:80]}")
    split = [
        _make_line(piece, cjk)
        for line in lines
        for piece in _split_long_group(line["words"])
    ]
    if len(split) != len(lines):
        log(
            f"Split long lines: {len(lines)} -> {len(split)} segments "
            f"(max {MAX_WORDS_PER_LINE} words/line)"
        )
    return split


# ---------------------------------------------------------------------------
# Word alignment and timing repair


def _count_text_words(segments):
    return sum(len(str(s.get("text") or "").split()) for s in segments)


def _align_and_build(segments, audio_samples, language, device, cleanup_fn):
    """Times the words of kept Whisper segments and builds the lines."""
    align_device = whisper_compat.align_device_for(device)

    if whisper_compat.get_align_backend() == "qwen":
        import qwen_align

        if qwen_align.is_supported(language):
            result = _align_and_build_qwen(segments, audio_samples, language, cleanup_fn)
            if result is not None:
                return result
            log("Qwen alignment unavailable; falling back to wav2vec2 path")

    is_cjk = cjk.is_cjk(language)
    override_model = cjk.align_model_for(language)
    raw_texts = None
    if is_cjk:
        # The character aligner knows only kana/kanji or Han characters: it gets a
        # phonetic or cleaned text, and the recognised text is kept for display.
        cleaned, raw_texts = [], []
        for seg in segments:
            align_text = cjk.to_alignment_text(str(seg.get("text") or ""), language)
            if not align_text:
                continue
            copy = dict(seg)
            raw_texts.append(seg.get("text"))
            copy["text"] = align_text
            cleaned.append(copy)
        segments = cleaned
        log(
            f"CJK pre-clean: {len(segments)} segments after dropping punct-only "
            f"(lang={language}, model={override_model or 'default'})"
        )

    log(f"Pre-alignment: {len(segments)} segments, {_count_text_words(segments)} words total")
    _progress(80, f"Aligning word timestamps (lang={language})...")
    aligned = whisper_compat.align_with_fallback(
        segments, audio_samples, cjk.align_lang_code(language), align_device,
        cleanup_fn, override_model,
    )
    aligned_segments = list((aligned or {}).get("segments") or [])
    total_out = sum(len(s.get("words") or []) for s in aligned_segments)
    log(f"Post-alignment: {len(aligned_segments)} segments, {total_out} words total")

    if is_cjk:
        words = _retokenize_cjk(segments, raw_texts, aligned_segments, language)
    else:
        _recover_dropped_words(segments, aligned_segments)
        words = _interpolate_words(aligned_segments)
        words = hallucination.remove_hallucinated_words(words)
        if cjk.is_korean(language):
            cjk.attach_reading(words, language)

    lines = _build_segments(words, cjk=is_cjk)
    _progress(90, f"Transcription complete: {len(lines)} segments, lang={language}")
    _log_lines_summary(lines)
    return {"language": language, "segments": lines}


def _align_and_build_qwen(segments, audio_samples, language, cleanup_fn):
    import qwen_align

    _progress(80, f"Aligning word timestamps with Qwen (lang={language})...")
    try:
        aligned = qwen_align.qwen_align_with_cpu_fallback(
            segments, audio_samples, language, cleanup_fn
        )
    except qwen_align.QwenUnsupportedError as e:
        log(f"Qwen aligner unsupported: {e}")
        return None
    except Exception as e:
        log(f"Qwen aligner failed: {e}")
        return None

    words = []
    for seg in (aligned or {}).get("segments") or []:
        seg_words = []
        for w in seg.get("words") or []:
            text = str(w.get("word") or "").strip()
            if not text or w.get("start") is None or w.get("end") is None:
                continue
            seg_words.append(
                {"word": text, "start": round(w["start"], 3), "end": round(w["end"], 3)}
            )
        # Readings follow each segment's own text, before lines are regrouped.
        if seg_words and cjk.is_supported_lang(language):
            line = seg.get("text") or None
            cjk.attach_reading(seg_words, language, line)
        words.extend(seg_words)
    if not words:
        return None

    is_cjk = cjk.is_cjk(language)
    lines = _build_segments(hallucination.remove_hallucinated_words(words), cjk=is_cjk)
    _progress(90, f"Transcription complete: {len(lines)} segments, lang={language}")
    _log_lines_summary(lines)
    return {"language": language, "segments": lines}


def _retokenize_cjk(cleaned_segments, raw_texts, aligned_segments, language):
    """Carries per-character alignment times over onto display words with readings."""
    if len(cleaned_segments) != len(aligned_segments):
        log(
            f"CJK retokenize: segment count mismatch (raw={len(cleaned_segments)}, "
            f"aligned={len(aligned_segments)})"
        )
    words = []
    total_chars = 0
    for i, (seg, aligned) in enumerate(zip(cleaned_segments, aligned_segments)):
        recognised = raw_texts[i] if raw_texts is not None else None
        # Whisper starts segments with a blank, which would otherwise be folded into the
        # first word as if it were punctuation.
        text = str(_first_present(recognised, seg.get("text")) or "").strip()
        if not text:
            continue
        chars = [
            {"start": w.get("start"), "end": w.get("end"), "score": w.get("score")}
            for w in aligned.get("words") or []
            if str(w.get("word") or "").strip()
        ]
        total_chars += len(chars)
        tokens = cjk.tokenize_for_alignment(text, language)
        if not tokens:
            continue
        fb_start = _first_present(aligned.get("start"), seg.get("start"), 0.0)
        fb_end = _first_present(aligned.get("end"), seg.get("end"), fb_start + 0.1)
        entries = cjk.attribute_chars_to_tokens(
            [surface for surface, _ in tokens], chars, fb_start, fb_end,
            [len(align_chars) for _, align_chars in tokens],
        )
        entries = cjk.merge_punct(entries)
        kept = []
        for entry in entries:
            start, end = entry.get("start"), entry.get("end")
            if start is None or end is None:
                continue
            start = round(start, 3)
            word = {"word": entry["word"], "start": start, "end": max(round(end, 3), start)}
            if entry.get("score") is not None:
                word["score"] = round(entry["score"], 3)
            if entry.get("estimated"):
                word["estimated"] = True
            kept.append(word)
        if not kept:
            continue
        cjk.attach_reading(kept, language, text)
        words.extend(kept)
    log(f"CJK retokenize: {total_chars} aligned chars -> {len(words)} tokens")
    return words


def _first_present(*values):
    for value in values:
        if value is not None:
            return value
    return None


_NON_WORD = re.compile(r"[^\w]", re.UNICODE)


def _normalize(word):
    return _NON_WORD.sub("", str(word)).lower()


def _recover_dropped_words(input_segments, aligned_segments):
    """Puts back input words that the aligner left out, untimed, in their place."""
    if len(input_segments) != len(aligned_segments):
        log(
            f"Segment count mismatch (raw={len(input_segments)}, "
            f"aligned={len(aligned_segments)}), skipping word recovery"
        )
        return
    total = 0
    for seg, aligned in zip(input_segments, aligned_segments):
        input_words = str(seg.get("text") or "").split()
        if not input_words:
            continue
        aligned_words = list(aligned.get("words") or [])
        norms = [_normalize(w.get("word", "")) for w in aligned_words]

        # anchors[k]: the aligned record that stands for input word k (None: missing,
        # or nothing to match). Records are compared by identity, so repeated words
        # keep their own places.
        anchors = [None] * len(input_words)
        missing = []
        taken = set()
        cursor = 0
        for k, word in enumerate(input_words):
            norm = _normalize(word)
            if not norm:
                continue
            for j in range(cursor, min(cursor + _RECOVERY_WINDOW, len(aligned_words))):
                if j not in taken and norms[j] == norm:
                    taken.add(j)
                    anchors[k] = aligned_words[j]
                    cursor = j + 1
                    break
            else:
                missing.append(k)
        if not missing:
            continue

        seg_start = _first_present(aligned.get("start"), seg.get("start"), 0)
        seg_end = _first_present(aligned.get("end"), seg.get("end"), 0)
        log(
            f"Recovering {len(missing)} dropped words in segment "
            f"[{seg_start:.1f}-{seg_end:.1f}]: {' '.join(input_words[k] for k in missing)}"
        )
        # Last first, so that a missing word can anchor on the one inserted after it.
        for k in reversed(missing):
            position = len(aligned_words)
            for anchor in anchors[k + 1:]:
                if anchor is not None:
                    position = next(i for i, w in enumerate(aligned_words) if w is anchor)
                    break
            record = {"word": input_words[k]}
            aligned_words.insert(position, record)
            anchors[k] = record
        aligned["words"] = aligned_words
        total += len(missing)
    if total:
        log(f"Total recovered words: {total}")


def _fill_range(entries, a, b):
    n = len(entries)
    if b > a:
        step = (b - a) / n
        for j, entry in enumerate(entries):
            entry["start"] = a + j * step
            entry["end"] = a + (j + 1) * step
    else:
        for entry in entries:
            entry["start"] = a
            entry["end"] = a + _FALLBACK_WORD_SECONDS


def _interpolate_words(aligned_segments):
    """Gives unaligned words times by spreading them over the gaps they stand in."""
    words = []
    total_aligned = 0
    total_interpolated = 0
    for seg in aligned_segments:
        seg_words = seg.get("words") or []
        if not seg_words:
            continue
        seg_start = _first_present(seg.get("start"), 0.0)
        seg_end = _first_present(seg.get("end"), 0.0)
        entries = []
        for w in seg_words:
            text = str(w.get("word") or "").strip()
            if not text:
                continue
            start, end = w.get("start"), w.get("end")
            entries.append({
                "word": text,
                "start": start,
                "end": end,
                "score": w.get("score"),
                "aligned": start is not None and end is not None,
            })
        if not entries:
            continue
        aligned_idx = [i for i, e in enumerate(entries) if e["aligned"]]
        if not aligned_idx:
            n = len(entries)
            step = (seg_end - seg_start) / n if seg_end > seg_start else _FALLBACK_WORD_SECONDS
            for j, entry in enumerate(entries):
                entry["start"] = seg_start + j * step
                entry["end"] = seg_start + (j + 1) * step
        else:
            first, last = aligned_idx[0], aligned_idx[-1]
            if first > 0:
                _fill_range(entries[:first], seg_start, entries[first]["start"])
            for left, right in zip(aligned_idx, aligned_idx[1:]):
                if right - left > 1:
                    _fill_range(
                        entries[left + 1:right], entries[left]["end"], entries[right]["start"]
                    )
            if last < len(entries) - 1:
                _fill_range(entries[last + 1:], entries[last]["end"], seg_end)
        unaligned = len(entries) - len(aligned_idx)
        if unaligned:
            log(
                f"Interpolated {unaligned}/{len(entries)} words in segment "
                f"[{seg_start:.1f}-{seg_end:.1f}]"
            )
        total_aligned += len(aligned_idx)
        total_interpolated += unaligned
        for entry in entries:
            if entry["start"] is None or entry["end"] is None:
                log(f"WARNING: Dropping word with no timestamps: '{entry['word']}'")
                continue
            word = {
                "word": entry["word"],
                "start": round(entry["start"], 3),
                "end": round(entry["end"], 3),
            }
            if entry["score"] is not None:
                word["score"] = round(entry["score"], 3)
            if not entry["aligned"]:
                word["estimated"] = True
            words.append(word)
    log(
        f"Word stats: {total_aligned} aligned, {total_interpolated} interpolated, "
        f"{len(words)} total"
    )
    return words
