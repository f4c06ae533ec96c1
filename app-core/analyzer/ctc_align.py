"""CTC forced alignment of known text against a wav2vec2 model (the "ctc" alignment backend).

The model turns each stretch of audio into per-frame character log-probabilities; PyTorch audio's
`forced_align` kernel finds the best path of the text's characters through them, on the GPU when
the device is CUDA. Inputs and results have the shape of WhisperX's `align`, so callers treat the
two backends alike: segments in, sentences with timed words out.
"""

import functools
import itertools
import os

import numpy as np
import torch

from analyzer_errors import AnalyzerError, ParameterError
from analyzer_log import log
from model_download import ModelDownloadError

SAMPLE_RATE = 16000
MIN_SLICE_SAMPLES = 400  # the shortest input the wav2vec2 feature extractor accepts
LANGUAGES_WITHOUT_SPACES = ("ja", "zh")
INTERPOLATE_METHODS = ("nearest", "linear")

# Model language -> sentence tokenizer language; anything else is split as English.
PUNKT_LANGUAGES = {
    "cs": "czech",
    "da": "danish",
    "de": "german",
    "el": "greek",
    "en": "english",
    "es": "spanish",
    "et": "estonian",
    "fi": "finnish",
    "fr": "french",
    "it": "italian",
    "nl": "dutch",
    "no": "norwegian",
    "pl": "polish",
    "pt": "portuguese",
    "ru": "russian",
    "sl": "slovene",
    "sv": "swedish",
    "tr": "turkish",
}


@functools.lru_cache(maxsize=None)
def _sentence_splitter(punkt_language):
    # The tab-separated punkt data is plain text; the old pickled models would run code on load.
    from nltk.tokenize import PunktTokenizer

    try:
        return PunktTokenizer(punkt_language)
    except LookupError:
        import nltk

        try:
            nltk.download("punkt_tab", quiet=True, raise_on_error=True)
        except ValueError as e:  # the downloader's report, the cause in its text
            raise ModelDownloadError("sentence splitter data 'punkt_tab'", str(e)) from e
        return PunktTokenizer(punkt_language)


def _blank_id(dictionary):
    blank = 0
    for char, column in dictionary.items():
        if char in ("[pad]", " "):
            blank = column
    return blank


def _targets(text, dictionary, blank, model_language):
    """(position in text, emission column) of each character to align; None marks a character
    outside the dictionary, which is aligned against a wildcard column."""
    leading = len(text) - len(text.lstrip())
    trailing = len(text) - len(text.rstrip())
    last = len(text) - trailing - 1
    targets = []
    for position, char in enumerate(text):
        if position < leading or position > last:
            continue
        char = char.lower()
        if model_language not in LANGUAGES_WITHOUT_SPACES:
            char = char.replace(" ", "|")
        column = dictionary.get(char)
        if column is not None:
            # Some models give a real glyph the blank's column ("-" in the English model); the
            # blank can never be a target.
            if column != blank:
                targets.append((position, column))
        elif char not in (" ", "|"):
            targets.append((position, None))
    return targets


def _as_audio_tensor(audio):
    if isinstance(audio, (str, os.PathLike)):
        import whisperx

        audio = whisperx.load_audio(os.fspath(audio))
    if not torch.is_tensor(audio):
        audio = torch.as_tensor(np.asarray(audio, dtype=np.float32))
    audio = audio.float()
    if audio.dim() == 1:
        audio = audio.unsqueeze(0)
    return audio


def _interpolate_nans(values, method):
    """Fills missing (None) values from the present ones; present values never change.
    Missing values before the first or after the last present one take that value."""
    present = [i for i, v in enumerate(values) if v is not None]
    if not present:
        return list(values)
    filled = list(values)
    for a, b in zip(present, present[1:]):
        for i in range(a + 1, b):
            if method == "linear":
                filled[i] = values[a] + (values[b] - values[a]) * (i - a) / (b - a)
            else:  # nearest; a tie goes to the earlier value
                filled[i] = values[a] if i - a <= b - i else values[b]
    for i in range(present[0]):
        filled[i] = values[present[0]]
    for i in range(present[-1] + 1, len(values)):
        filled[i] = values[present[-1]]
    return filled


def _fill_missing(items, method):
    for key in ("start", "end"):
        filled = _interpolate_nans([item.get(key) for item in items], method)
        for item, value in zip(items, filled):
            if item.get(key) is None and value is not None:
                item[key] = value


def _mean(values):
    return sum(values) / len(values) if values else None


def _unaligned(segment):
    return {"start": segment["start"], "end": segment["end"], "text": segment["text"], "words": []}


def _emissions(model, model_type, waveform, device):
    lengths = None
    if waveform.shape[-1] < MIN_SLICE_SAMPLES:
        lengths = torch.as_tensor([waveform.shape[-1]], device=device)
        waveform = torch.nn.functional.pad(waveform, (0, MIN_SLICE_SAMPLES - waveform.shape[-1]))
    with torch.inference_mode():
        if model_type == "torchaudio":
            emissions, _ = model(waveform.to(device), lengths=lengths)
        else:
            emissions = model(waveform.to(device)).logits
        emissions = torch.log_softmax(emissions, dim=-1)
    # The kernel wants contiguous 32-bit floats on the compute device.
    return emissions[0].float().contiguous()


def _char_rows(text, targets, spans, seconds_per_frame, offset, model_language):
    span_at = {position: span for (position, _column), span in zip(targets, spans)}
    rows = []
    word = 0
    for position, char in enumerate(text):
        row = {"char": char, "start": None, "end": None, "score": None, "word": word}
        span = span_at.get(position)
        if span is not None:
            row["start"] = round(span.start * seconds_per_frame + offset, 3)
            row["end"] = round(span.end * seconds_per_frame + offset, 3)
            row["score"] = round(float(span.score), 3)
        rows.append(row)
        # A space belongs to the word after it.
        if model_language in LANGUAGES_WITHOUT_SPACES:
            word += 1
        elif position == len(text) - 1 or text[position + 1] == " ":
            word += 1
    return rows


def _sentence(text, rows, start, end, method):
    chars = rows[start : end + 1]
    sentence_start = min((r["start"] for r in chars if r["start"] is not None), default=None)
    sentence_end = max(
        (r["end"] for r in chars if r["char"] != " " and r["end"] is not None), default=None
    )
    words = []
    for number in dict.fromkeys(r["word"] for r in chars):
        word_chars = [r for r in chars if r["word"] == number]
        word_text = "".join(r["char"] for r in word_chars).strip()
        if not word_text:
            continue
        real = [r for r in word_chars if r["char"] != " "]
        word = {"word": word_text}
        word_start = min((r["start"] for r in real if r["start"] is not None), default=None)
        word_end = max((r["end"] for r in real if r["end"] is not None), default=None)
        word_score = _mean([r["score"] for r in real if r["score"] is not None])
        if word_start is not None:
            word["start"] = word_start
        if word_end is not None:
            word["end"] = word_end
        if word_score is not None:
            word["score"] = round(word_score, 3)
        words.append(word)
    has_start = [w.get("start") is not None for w in words]
    if any(has_start) and not all(has_start):
        _fill_missing(words, method)
    return {"text": text[start:end], "start": sentence_start, "end": sentence_end, "words": words}


def _merge_same_times(sentences, joiner, avg_logprob):
    def key(sentence):
        return tuple(float("inf") if sentence[k] is None else sentence[k] for k in ("start", "end"))

    merged = []
    for _key, group in itertools.groupby(sorted(sentences, key=key), key):
        group = list(group)
        out = {
            "text": joiner.join(s["text"] for s in group),
            "start": group[0]["start"],
            "end": group[0]["end"],
            "words": [w for s in group for w in s["words"]],
        }
        if avg_logprob is not None:
            out["avg_logprob"] = avg_logprob
        merged.append(out)
    return merged


def ctc_align(transcript, model, align_model_metadata, audio, device, *, interpolate_method="nearest"):
    """Aligns each segment's text within its stretch of audio; returns `segments` (sentences
    with words) and `word_segments`. A segment that cannot be aligned comes back with no words."""
    if interpolate_method not in INTERPOLATE_METHODS:
        raise ParameterError(
            f"interpolate_method must be one of {', '.join(INTERPOLATE_METHODS)}, "
            f"not {interpolate_method!r}"
        )
    model_type = align_model_metadata["type"]
    if model_type not in ("torchaudio", "huggingface"):
        raise AnalyzerError(f"Align model of type {model_type} not supported.")
    # Imported before the first segment, so a missing kernel fails the call instead of every
    # segment one by one.
    from torchaudio.functional import forced_align, merge_tokens

    dictionary = align_model_metadata["dictionary"]
    model_language = align_model_metadata["language"]
    joiner = "" if model_language in LANGUAGES_WITHOUT_SPACES else " "
    waveform = _as_audio_tensor(audio)
    duration = waveform.shape[1] / SAMPLE_RATE
    blank = _blank_id(dictionary)
    splitter = _sentence_splitter(PUNKT_LANGUAGES.get(model_language, "english"))

    segments = []
    for segment in transcript:
        text = segment["text"]
        t1, t2 = segment["start"], segment["end"]
        targets = _targets(text, dictionary, blank, model_language)
        if not targets:
            log(
                f"ctc-align: no in-dictionary chars in segment ('{text[:60]}'), "
                "resorting to original"
            )
            segments.append(_unaligned(segment))
            continue
        if t1 >= duration:
            log(
                f"ctc-align: segment start {t1:.1f}s is at or beyond the audio's end "
                f"{duration:.1f}s, skipping"
            )
            segments.append(_unaligned(segment))
            continue

        first = max(0, int(t1 * SAMPLE_RATE))
        emission = _emissions(model, model_type, waveform[:, first : int(t2 * SAMPLE_RATE)], device)
        columns = [column for _position, column in targets]
        if any(column is None for column in columns):
            # A character outside the dictionary may take whatever non-blank column is best.
            others = emission.clone()
            others[:, blank] = float("-inf")
            emission = torch.cat([emission, others.max(dim=-1, keepdim=True).values], dim=-1)
            emission = emission.contiguous()
            wildcard = emission.shape[-1] - 1
            columns = [wildcard if column is None else column for column in columns]

        spans = None
        try:
            target_tensor = torch.tensor([columns], dtype=torch.int32, device=emission.device)
            path, scores = forced_align(emission.unsqueeze(0), target_tensor, blank=blank)
            spans = merge_tokens(path[0], scores[0].exp(), blank=blank)
        except Exception as e:
            log(f"ctc-align: forced_align raised: {e}")
        if spans is None or len(spans) != len(columns):
            log(
                f"ctc-align: forced_align failed for segment ('{text[:60]}'), "
                "resorting to original"
            )
            segments.append(_unaligned(segment))
            continue

        # From the segment's stated length, not the slice's: a slice cut short by the audio's
        # end still maps frames onto the stated span.
        seconds_per_frame = (t2 - t1) / emission.shape[0]
        rows = _char_rows(text, targets, spans, seconds_per_frame, t1, model_language)
        sentences = [
            _sentence(text, rows, start, end, interpolate_method)
            for start, end in splitter.span_tokenize(text)
        ]
        _fill_missing(sentences, interpolate_method)
        segments.extend(_merge_same_times(sentences, joiner, segment.get("avg_logprob")))

    return {"segments": segments, "word_segments": [w for s in segments for w in s["words"]]}
