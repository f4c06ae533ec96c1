"""Runtime compatibility shared by every analyzer step.

Device and number-format choice, the Whisper loader with its CPU fallback, the process-wide
alignment backend with the word-alignment runner, and the checkpoint-loading policy. The server and the one-shot
command load this module before any model library, so the policy covers every later load.
"""

import os
import sys

import torch

import gpu
from analyzer_errors import is_oom
from analyzer_log import log
from model_download import check_hub, downloading


# --- checkpoint loading -----------------------------------------------------------------------
#
# Recent PyTorch loads checkpoints with `weights_only=True`, which refuses arbitrary pickled
# objects. Some of the models we run (Demucs, the voice-activity model that WhisperX ships) are
# pickled whole and need full deserialisation. That is allowed only for files inside the model
# caches that the application points us at and inside the analysis environment itself (package
# files, installed by the setup like the code that loads them); everything else keeps the
# restricted loader, so a checkpoint from anywhere else cannot run code while it is read.

_MODEL_CACHE_VARIABLES = ("TORCH_HOME", "HF_HOME", "NEMO_CACHE_DIR", "ONNX_ASR_CACHE_DIR")


def _model_cache_roots():
    roots = [sys.prefix]
    for variable in _MODEL_CACHE_VARIABLES:
        value = os.environ.get(variable)
        if value:
            roots.append(value)
    torch_home = os.environ.get("TORCH_HOME")
    if torch_home:
        # The karaoke separator keeps its checkpoints beside the tensor library's cache.
        roots.append(os.path.join(os.path.dirname(os.path.normpath(torch_home)), "audio_separator"))
    return [os.path.realpath(root) for root in roots]


def _checkpoint_path(source):
    if isinstance(source, (str, bytes, os.PathLike)):
        return os.fsdecode(source)
    for attribute in ("name", "path"):  # open files, and file objects of fsspec
        value = getattr(source, attribute, None)
        if isinstance(value, (str, os.PathLike)):
            return os.fspath(value)
    return None


def is_installed_model_file(source):
    path = _checkpoint_path(source)
    if not path:
        return False
    real = os.path.realpath(path)
    for root in _model_cache_roots():
        try:
            if os.path.commonpath([real, root]) == root:
                return True
        except ValueError:  # different drives
            continue
    return False


def _install_checkpoint_policy():
    original = torch.load
    if getattr(original, "_quillborant_policy", False):
        return

    def load(f, *args, **kwargs):
        kwargs["weights_only"] = not is_installed_model_file(f)
        return original(f, *args, **kwargs)

    load._quillborant_policy = True
    load.__doc__ = original.__doc__
    torch.load = load
    torch.serialization.load = load


_install_checkpoint_policy()


# --- devices ----------------------------------------------------------------------------------


def detect_device():
    if torch.cuda.is_available():
        return "cuda"
    mps = getattr(torch.backends, "mps", None)
    if mps is not None and mps.is_available():
        return "mps"
    return "cpu"


def align_device_for(device):
    # wav2vec2 alignment lacks kernels on Apple GPUs.
    return "cpu" if device == "mps" else device


def compute_type_for(device):
    if device != "cuda":
        return "float32"
    major, _minor = torch.cuda.get_device_capability()
    # Before Volta there is no fast half precision; int8 is both faster and smaller there.
    return "float16" if major >= 7 else "int8"


def load_whisper_model(model_name, device, compute_type, **options):
    """Loads a WhisperX transcription pipeline; `options` go to the loader unchanged."""
    if device == "cuda":
        import ctranslate2

        if ctranslate2.get_cuda_device_count() == 0:
            log("CTranslate2 has no CUDA support; running Whisper on CPU (int8)")
            device, compute_type = "cpu", "int8"
    import whisperx

    with downloading(f"Whisper model '{model_name}'"):
        return whisperx.load_model(model_name, device, compute_type=compute_type, **options)


# --- word alignment ---------------------------------------------------------------------------

ALIGN_BACKENDS = ("whisperx", "ctc", "qwen")
_align_backend = "whisperx"


def set_align_backend(name):
    global _align_backend
    _align_backend = name if isinstance(name, str) and name in ALIGN_BACKENDS else "whisperx"


def get_align_backend():
    return _align_backend


def _default_align_model(language):
    """The model WhisperX picks for `language` when given none; None when unknown."""
    try:
        from whisperx import alignment
    except ImportError:
        return None
    for table in ("DEFAULT_ALIGN_MODELS_TORCH", "DEFAULT_ALIGN_MODELS_HF"):
        name = getattr(alignment, table, {}).get(language)
        if name:
            return name
    return None


def _align_once(segments, audio, language, device, model_name):
    with gpu.gpu_model(f"wav2vec2:{model_name or language}:{device}") as holder:
        if model_name:
            log(f"Loading align model '{model_name}' for language='{language}' on device='{device}'")
        else:
            log(f"Loading align model for language='{language}' on device='{device}'")
        import whisperx

        name = model_name or _default_align_model(language)
        label = f"alignment model '{name}'" if name else f"alignment model for '{language}'"
        if name and "/" in name:  # a model-hub id; the others come with the tensor library
            check_hub(name, label)
        with downloading(label):
            model, metadata = whisperx.load_align_model(
                language_code=language, device=device, model_name=model_name
            )
        holder.append(model)
        if get_align_backend() == "ctc":
            log(f"Aligning with torchaudio forced_align (ctc) on {device}")
            try:
                import ctc_align

                return ctc_align.ctc_align(segments, model, metadata, audio, device)
            except Exception as e:
                if is_oom(e):
                    raise  # the fallback below retries on the ctc path
                log(f"ctc align backend failed ({e}); falling back to whisperx.align")
        return whisperx.align(segments, model, metadata, audio, device)


def align_with_fallback(segments, audio, language, device, cleanup=None, model_name=None):
    try:
        return _align_once(segments, audio, language, device, model_name)
    except Exception as e:
        if not is_oom(e):
            raise
        gpu.log_vram("oom:align_attempt1")
    if cleanup is not None:
        log(f"Alignment OOM, freeing other models and retrying on {device}")
        try:
            cleanup()
        except Exception:
            pass
        try:
            return _align_once(segments, audio, language, device, model_name)
        except Exception as e:
            if not is_oom(e):
                raise
            gpu.log_vram("oom:align_attempt2")
    log("Alignment OOM, falling back to CPU")
    return _align_once(segments, audio, language, "cpu", model_name)

