"""Forced alignment with the Qwen3 forced aligner (the "qwen" alignment backend).

A token-classification model that, given audio, a transcript and a language, predicts a start and
an end for every token of the transcript in one forward pass. Its processor splits the display
text into tokens itself and drops punctuation, so the tokens that come back are already the
surfaces to show. Each segment is aligned against its own slice of the audio, which keeps a long
song within the model's five-minute limit as long as no single segment exceeds it.
"""

import os

import numpy as np
import torch

import analyzer_errors
import gpu
import whisper_compat
from analyzer_errors import AnalyzerError, ParameterError
from analyzer_log import log
from model_download import check_hub, downloading

# Operations the Apple GPU lacks run on the CPU instead of failing.
os.environ.setdefault("PYTORCH_ENABLE_MPS_FALLBACK", "1")

QWEN_MODEL_ID = "Qwen/Qwen3-ForcedAligner-0.6B"
SUPPORTED_LANGS = ("en", "zh", "yue", "fr", "de", "it", "ja", "ko", "pt", "ru", "es")
# The model's limit is 300 s (3750 timestamp classes of 80 ms); the margin keeps the widened
# slice below it.
MAX_SEGMENT_SECONDS = 285.0
SLICE_PAD_SECONDS = 0.2
INFERENCE_BATCH = 8  # bounds peak memory
MIN_SLICE_SAMPLES = 400
SAMPLE_RATE = 16000


class QwenUnsupportedError(AnalyzerError):
    """The request is outside what the Qwen aligner can take; use the wav2vec2 path instead."""


def is_supported(language):
    return language in SUPPORTED_LANGS


def _precision(device):
    return (torch.bfloat16, "bfloat16") if device == "cuda" else (torch.float32, "float32")


def _as_samples(audio):
    if torch.is_tensor(audio):
        audio = audio.detach().cpu().numpy()
    samples = np.ascontiguousarray(audio, dtype=np.float32)
    if samples.ndim == 2 and samples.shape[0] == 1:
        samples = samples[0]
    if samples.ndim != 1:
        raise ParameterError(f"audio must be mono samples, got shape {tuple(samples.shape)}")
    return samples


def _prepare(segments, samples, duration):
    """(index, slice, text, offset) of every segment worth aligning; raises before any model is
    loaded when one of them is too long for the aligner."""
    prepared = []
    for index, segment in enumerate(segments):
        text = str(segment.get("text") or "").strip()
        if not text:
            continue
        start = segment.get("start")
        end = segment.get("end")
        start = max(0.0, (0.0 if start is None else start) - SLICE_PAD_SECONDS)
        end = min(duration, (duration if end is None else end) + SLICE_PAD_SECONDS)
        if end <= start:
            continue
        if end - start > MAX_SEGMENT_SECONDS:
            raise QwenUnsupportedError(
                f"segment spans {int(end - start)}s, exceeds qwen aligner cap "
                f"{int(MAX_SEGMENT_SECONDS)}s"
            )
        piece = samples[int(start * SAMPLE_RATE) : int(end * SAMPLE_RATE)]
        if piece.shape[0] < MIN_SLICE_SAMPLES:
            continue
        prepared.append((index, piece, text, start))
    return prepared


def _field(token, name):
    return token[name] if isinstance(token, dict) else getattr(token, name)


def _run_model(prepared, language, device):
    """One token list per prepared segment, times relative to the segment's slice."""
    dtype, precision = _precision(device)
    tokens = []
    with gpu.gpu_model(f"qwen-aligner:{device}") as holder:
        log(f"Loading Qwen forced aligner on {device} ({precision})")
        label = f"Qwen aligner model '{QWEN_MODEL_ID}'"
        check_hub(QWEN_MODEL_ID, label)
        from transformers import AutoModelForTokenClassification, AutoProcessor

        with downloading(label):
            processor = AutoProcessor.from_pretrained(QWEN_MODEL_ID)
            model = AutoModelForTokenClassification.from_pretrained(QWEN_MODEL_ID, dtype=dtype)
        holder.append(model)
        model.to(device)
        model.eval()
        timestamp_token_id = model.config.timestamp_token_id
        for first in range(0, len(prepared), INFERENCE_BATCH):
            batch = prepared[first : first + INFERENCE_BATCH]
            inputs, word_lists = processor.prepare_forced_aligner_inputs(
                [piece for _i, piece, _t, _o in batch], [text for _i, _p, text, _o in batch], language
            )
            # The processor's batch moves every tensor and casts only the floating ones.
            inputs = inputs.to(device, dtype=dtype)
            with torch.no_grad():
                logits = model(**inputs).logits
            tokens.extend(
                processor.decode_forced_alignment(
                    logits, inputs["input_ids"], word_lists, timestamp_token_id
                )
            )
    return tokens


def qwen_align(segments, audio, language, device):
    """Exactly one output segment per input segment, in order, with words in absolute seconds.
    Out-of-memory errors propagate so that the caller can retry on the CPU."""
    if not is_supported(language):
        raise QwenUnsupportedError(f"language '{language}' not supported by qwen aligner")
    samples = _as_samples(audio)
    duration = samples.shape[0] / SAMPLE_RATE
    prepared = _prepare(segments, samples, duration)
    token_lists = _run_model(prepared, language, device) if prepared else []

    words_by_index = {}
    for (index, _piece, _text, offset), tokens in zip(prepared, token_lists):
        words = []
        for token in tokens or ():
            start = round(offset + float(_field(token, "start_time")), 3)
            end = round(offset + float(_field(token, "end_time")), 3)
            words.append({"word": _field(token, "text"), "start": start, "end": max(start, end)})
        words_by_index[index] = words

    out = []
    for index, segment in enumerate(segments):
        start = segment.get("start")
        end = segment.get("end")
        words = words_by_index.get(index, [])
        out.append(
            {
                "text": segment.get("text") or "",
                "start": words[0]["start"] if words else (0.0 if start is None else start),
                "end": words[-1]["end"] if words else (duration if end is None else end),
                "words": words,
            }
        )
    word_segments = [w for s in out for w in s["words"]]
    log(
        f"Qwen alignment: {len(prepared)}/{len(segments)} segments aligned, "
        f"{len(word_segments)} tokens (lang={language})"
    )
    return {"segments": out, "word_segments": word_segments}


def qwen_align_with_cpu_fallback(segments, audio, language, cleanup=None):
    """Runs on the best device (the Apple GPU included) and retries once on the CPU after
    running out of memory there."""
    device = whisper_compat.detect_device()
    try:
        return qwen_align(segments, audio, language, device)
    except Exception as e:
        if device == "cpu" or not analyzer_errors.is_oom(e):
            raise
        log(f"Qwen alignment OOM on {device}, retrying on CPU")
    if cleanup is not None:
        try:
            cleanup()
        except Exception:
            pass
    return qwen_align(segments, audio, language, "cpu")
