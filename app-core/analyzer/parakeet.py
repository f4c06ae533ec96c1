"""Parakeet TDT 0.6B v3: speech recognition with word times of its own.

Two backends run the same model: NeMo on a CUDA GPU and the int8 ONNX export on the
CPU. The engine reads the whole vocal stem, so its word times lie on the song's
timeline as they come. The model libraries are imported only when a backend runs.
"""

import bisect
import os
import shutil
import subprocess

import soundfile

import analyzer_errors
import analyzer_progress
import audio
import gpu
import work_dirs
from analyzer_log import log
from model_download import downloading

NEMO_MODEL_ID = "nvidia/parakeet-tdt-0.6b-v3"
ONNX_MODEL_ID = "nemo-parakeet-tdt-0.6b-v3"

PARAKEET_LANGS = frozenset((
    "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
    "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "uk", "ru",
))

_NEMO_ATTEMPTS = 2

# The ONNX runtime gives start times only. A word then ends at the earliest of the next word's
# start, the point after its start from which the vocal stem stays below QUIET_DBFS for
# QUIET_SECONDS, and its start plus MAX_WORD_SECONDS.
QUIET_DBFS = -40.0
QUIET_SECONDS = 0.25
MAX_WORD_SECONDS = 2.0


class ParakeetEmptyOutputError(analyzer_errors.AnalyzerError):
    """The backend ran but gave no usable word; the caller transcribes with Whisper."""

    def __init__(self, backend, language):
        super().__init__(
            f"Parakeet backend '{backend}' produced no words for lang='{language}'"
        )
        self.backend = backend
        self.language = language


def is_supported(language):
    return bool(language) and str(language).lower() in PARAKEET_LANGS


def free_models():
    gpu.hard_free_gpu("parakeet_free_models")


def transcribe(vocals_path, device, language, batch_size=8, cleanup_fn=None):
    """Recognise the vocal stem; returns (words, backend name).

    The language is not given to the model (it detects it itself); it only labels the
    log line and the empty-output error.
    """
    if cleanup_fn is not None:
        cleanup_fn()
    if device == "cuda":
        words, backend = _transcribe_nemo_with_fallback(vocals_path, batch_size, cleanup_fn)
    else:
        analyzer_progress.progress(60, "Transcribing with Parakeet v3 (onnx)...")
        words, backend = _transcribe_onnx(vocals_path), "onnx"
    words = [
        {"word": w["word"], "start": round(w["start"], 3), "end": round(w["end"], 3)}
        for w in words
    ]
    log(f"Parakeet ({backend}) produced {len(words)} words for lang='{language}'")
    if not words:
        raise ParakeetEmptyOutputError(backend, language)
    return words, backend


def _transcribe_nemo_with_fallback(vocals_path, batch_size, cleanup_fn):
    # The NeMo load alone can exhaust a small GPU, so each out-of-memory failure frees
    # what it can and halves the batch before the next try.
    current_batch = max(1, int(batch_size))
    for attempt in range(1, _NEMO_ATTEMPTS + 1):
        analyzer_progress.progress(
            60,
            f"Transcribing with Parakeet v3 (nemo, attempt {attempt}, batch={current_batch})...",
        )
        try:
            return _transcribe_nemo(vocals_path, current_batch), "nemo"
        except Exception as e:
            if not analyzer_errors.is_oom(e):
                raise
        gpu.log_vram(f"oom:parakeet_nemo_attempt{attempt}")
        log(
            f"Parakeet NeMo OOM on attempt {attempt} (batch={current_batch}); "
            "freeing models and retrying"
        )
        if cleanup_fn is not None:
            try:
                cleanup_fn()
            except Exception:
                pass
        gpu.hard_free_gpu(f"parakeet_nemo_oom_attempt{attempt}")
        current_batch = max(1, current_batch // 2)
    log("Parakeet NeMo OOM'd twice; falling back to ONNX on CPU")
    analyzer_progress.progress(60, "Transcribing with Parakeet v3 (onnx, CPU fallback)...")
    gpu.hard_free_gpu("parakeet_nemo_to_onnx_fallback")
    return _transcribe_onnx(vocals_path), "onnx-cpu-fallback"


def _ensure_wav_16k_mono(vocals_path, out_dir):
    """Converts the vocal stem into a 16 kHz mono WAV in out_dir; returns its path."""
    ffmpeg = os.environ.get("FFMPEG_PATH") or "ffmpeg"
    out_path = os.path.join(out_dir, "parakeet_input.wav")
    subprocess.run(
        [ffmpeg, "-y", "-i", str(vocals_path), "-ar", "16000", "-ac", "1", "-v", "error",
         out_path],
        check=True,
        stdin=subprocess.DEVNULL,
    )
    return out_path


def _temp_dir():
    return work_dirs.held_work_dir(prefix=work_dirs.PREFIX + "parakeet_")


def _load_nemo():
    import nemo.collections.asr as nemo_asr

    log(f"Loading NeMo model {NEMO_MODEL_ID}")
    with downloading(f"Parakeet model '{NEMO_MODEL_ID}'"):
        model = nemo_asr.models.ASRModel.from_pretrained(model_name=NEMO_MODEL_ID)
    model.eval()
    return model.to("cuda")


def _transcribe_nemo(vocals_path, batch_size):
    with gpu.gpu_model("parakeet-nemo") as holder:
        model = _load_nemo()
        holder.append(model)
        with _temp_dir() as tmp:
            wav = _ensure_wav_16k_mono(vocals_path, tmp)
            output = model.transcribe([wav], timestamps=True, batch_size=batch_size)
    # Read only once the scope has evicted the model.
    if not output:
        return []
    timestamps = _field(output[0], "timestamp") or {}
    entries = _field(timestamps, "word") or []
    words = []
    for entry in entries:
        text = str(_field(entry, "word") or _field(entry, "token") or "").strip()
        start, end = _field(entry, "start"), _field(entry, "end")
        if not text or start is None or end is None:
            continue
        words.append({"word": text, "start": float(start), "end": float(end)})
    return words


def _onnx_model_dir():
    """The export's own folder in the models folder; None leaves the place to the library."""
    cache = os.environ.get("ONNX_ASR_CACHE_DIR")
    return os.path.join(cache, ONNX_MODEL_ID) if cache else None


def _load_onnx_from(onnx_asr, path):
    providers = ["CPUExecutionProvider"]
    # Older runtimes know fewer arguments; step down until one load is accepted.
    try:
        return onnx_asr.load_model(ONNX_MODEL_ID, path, quantization="int8", providers=providers)
    except TypeError:
        pass
    try:
        return onnx_asr.load_model(ONNX_MODEL_ID, path, providers=providers)
    except TypeError:
        return onnx_asr.load_model(ONNX_MODEL_ID, path)


def _load_onnx():
    import onnx_asr

    log(f"Loading ONNX model {ONNX_MODEL_ID} (CPU)")
    path = _onnx_model_dir()
    existed = path is not None and os.path.isdir(path)
    with downloading(f"Parakeet model '{ONNX_MODEL_ID}'"):
        try:
            return _load_onnx_from(onnx_asr, path)
        except FileNotFoundError:
            # The library takes an existing folder for a finished download and never fetches
            # into it again, so a download cut short would fail every later load.
            if not existed:
                raise
        log(f"ONNX model folder {path} is incomplete; downloading it again")
        shutil.rmtree(path)
        return _load_onnx_from(onnx_asr, path)


def _transcribe_onnx(vocals_path):
    with gpu.gpu_model("parakeet-onnx") as holder:
        model = _load_onnx()
        holder.append(model)
        with _temp_dir() as tmp:
            wav = _ensure_wav_16k_mono(vocals_path, tmp)
            samples, rate = soundfile.read(wav, dtype="float32")
            result = model.with_timestamps().recognize(wav)
    words = _extract_words_from_onnx_result(result, len(samples) / float(rate))
    quiet = audio.quiet_stretch_starts(
        samples, sample_rate=rate, below_dbfs=QUIET_DBFS, min_sec=QUIET_SECONDS
    )
    return _end_words_where_singing_stops(words, quiet)


def _end_words_where_singing_stops(words, quiet_starts):
    """Shortens each word to the first quiet stretch from its start on (`quiet_starts`, the
    ascending times where one begins) and to MAX_WORD_SECONDS; a word never ends before it
    starts."""
    ended = []
    for word in words:
        start = word["start"]
        end = min(word["end"], start + MAX_WORD_SECONDS)
        at = bisect.bisect_left(quiet_starts, start)
        if at < len(quiet_starts):
            end = min(end, float(quiet_starts[at]))
        ended.append({**word, "end": max(start, end)})
    return ended


def _field(obj, name):
    if isinstance(obj, dict):
        return obj.get(name)
    return getattr(obj, name, None)


def _words_from_tokens(tokens, starts, segment_end):
    """Joins vocabulary pieces into words. A piece that begins with white space (the
    runtime's rendering of the word-start mark) opens a word; the others continue the
    current one. The runtime gives start times only: here a word ends where the next one
    begins, and the last one at the end of the segment; the stem's pauses shorten them
    later."""
    pieces = []
    for token, start in zip(tokens, starts):
        token = str(token)
        if not pieces or token[:1].isspace():
            pieces.append([token, float(start)])
        else:
            pieces[-1][0] += token
    words = []
    for i, (text, start) in enumerate(pieces):
        text = text.strip()
        if not text:
            continue
        end = pieces[i + 1][1] if i + 1 < len(pieces) else float(segment_end)
        words.append({"word": text, "start": start, "end": max(start, end)})
    return words


def _extract_words_from_onnx_result(result, segment_end):
    """Words of one timestamped result, or of a list of them, each covering the segment that
    ends at `segment_end` seconds. A result without tokens or times gives no words."""
    results = result if isinstance(result, (list, tuple)) else [result]
    words = []
    for item in results:
        tokens, starts = _field(item, "tokens"), _field(item, "timestamps")
        if tokens and starts:
            words.extend(_words_from_tokens(tokens, starts, segment_end))
    return words
