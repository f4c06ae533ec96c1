"""GPU model scope, memory reclaiming and memory logging.

Every model the analyzer loads lives inside `gpu_model`, so it leaves GPU memory however the work
ends; scopes are never nested, so at most one model occupies the GPU at a time.
"""

import contextlib
import gc

import torch

from analyzer_log import log

_MIB = 1024 * 1024


def _cuda_available():
    try:
        return bool(torch.cuda.is_available())
    except Exception:
        return False


def vram_snapshot():
    """Current and peak GPU memory in MiB; empty without CUDA or when the counters fail."""
    if not _cuda_available():
        return {}
    try:
        return {
            "allocated": torch.cuda.memory_allocated() // _MIB,
            "reserved": torch.cuda.memory_reserved() // _MIB,
            "peak_alloc": torch.cuda.max_memory_allocated() // _MIB,
            "peak_reserved": torch.cuda.max_memory_reserved() // _MIB,
        }
    except Exception:
        return {}


def log_vram(tag):
    if not _cuda_available():
        return
    try:
        torch.cuda.synchronize()
    except Exception:
        pass
    snap = vram_snapshot()
    if not snap:
        return
    log(
        f"[vram:{tag}] alloc={snap['allocated']}MiB reserved={snap['reserved']}MiB "
        f"peak={snap['peak_alloc']}MiB peak_reserved={snap['peak_reserved']}MiB"
    )


def reset_peak_stats():
    if not _cuda_available():
        return
    try:
        torch.cuda.reset_peak_memory_stats()
    except Exception:
        pass


def hard_free_gpu(tag=""):
    # Two passes: the first can only break reference cycles whose finalisers free further objects.
    gc.collect()
    gc.collect()
    if _cuda_available():
        for step in (torch.cuda.synchronize, torch.cuda.empty_cache, torch.cuda.ipc_collect):
            try:
                step()
            except Exception:
                pass
    if tag:
        log_vram(f"after_free:{tag}")


def _evict(model, seen=None):
    """Moves one model, and the models it wraps, to host memory; never raises."""
    seen = set() if seen is None else seen
    if id(model) in seen:
        return
    seen.add(id(model))
    # Pipelines and separators keep the real network under one of these names; the separation
    # library's Separator holds its architecture object at model_instance, and that object the
    # network at model_run.
    for name in ("model", "model_run_obj", "separator", "model_instance", "model_run"):
        try:
            inner = getattr(model, name, None)
            if inner is not None and inner is not model:
                _evict(inner, seen)
        except Exception:
            pass
    moved = False
    to = getattr(model, "to", None)
    if callable(to):
        try:
            to("cpu")
            moved = True
        except Exception:
            pass
    if not moved:
        cpu = getattr(model, "cpu", None)
        if callable(cpu):
            try:
                cpu()
            except Exception:
                pass


@contextlib.contextmanager
def gpu_model(name):
    """Scope of the models loaded for one task: the body appends each model to the holder."""
    log_vram(f"before_load:{name}")
    holder = []
    try:
        yield holder
    finally:
        for model in holder:
            _evict(model)
        holder.clear()
        hard_free_gpu(name)
