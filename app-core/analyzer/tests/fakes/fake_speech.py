"""Stand-ins for the speech step of the pipeline (transcription and lyrics alignment).

The requested Whisper model name picks the behaviour, so a test chooses it per request:
"oom" and "boom" fail (out of memory, or otherwise), "slow" takes a moment; any other name gives
one short line whose progress message shows the vocal threshold and alignment backend in force.
"""

import sys
import time
import types

import analyzer_progress
import audio
import whisper_compat

OOM_TEXT = "CUDA out of memory. Tried to allocate 2.00 GiB"


def _line(text):
    return {
        "text": text,
        "start": 1.0,
        "end": 2.0,
        "words": [{"word": text, "start": 1.0, "end": 2.0, "score": 0.9}],
    }


def _speech_step(model_name, source):
    if model_name == "oom":
        raise RuntimeError(OOM_TEXT)
    if model_name == "boom":
        raise RuntimeError("speech model failed")
    if model_name == "slow":
        time.sleep(0.5)
    threshold = audio._vocal_threshold_pct
    backend = whisper_compat.get_align_backend()
    analyzer_progress.progress(60, f"threshold={threshold} backend={backend}")
    return {"language": "en", "segments": [_line("la")], "source": source}


def transcribe_vocals(vocals_path, device, *, model_name="large-v3", **options):
    return _speech_step(model_name, "generated")


def align_lyrics(lyrics_path, vocals_path, device, *, model_name="large-v3", **options):
    return _speech_step(model_name, "lyrics")


def install():
    for name, function in (("transcribe", transcribe_vocals), ("align", align_lyrics)):
        module = types.ModuleType(name)
        setattr(module, function.__name__, function)
        sys.modules[name] = module
