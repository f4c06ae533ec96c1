"""Device choice, out-of-memory recognition, the GPU model scope, word alignment with its
fallbacks, and the checkpoint-loading policy."""

import pickle
import sys
import types

import pytest
import torch

import analyzer_progress
import gpu
import whisper_compat
from analyzer_errors import is_oom
from whisper_compat import align_with_fallback

pytestmark = pytest.mark.usefixtures("analyzer_state")

OOM = "CUDA out of memory. Tried to allocate 20.00 MiB"


@pytest.mark.parametrize(
    "capability, expected",
    [
        pytest.param((6, 1), "int8", id="pascal-int8"),
        pytest.param((7, 5), "float16", id="turing-float16"),
        pytest.param((8, 6), "float16", id="ampere-float16"),
    ],
)
def test_compute_type_on_cuda(monkeypatch, capability, expected):
    monkeypatch.setattr(torch.cuda, "get_device_capability", lambda *a: capability)
    assert whisper_compat.compute_type_for("cuda") == expected


@pytest.mark.parametrize("device", ["mps", "cpu"])
def test_compute_type_elsewhere(device):
    assert whisper_compat.compute_type_for(device) == "float32"


@pytest.mark.parametrize("device, expected", [("mps", "cpu"), ("cuda", "cuda"), ("cpu", "cpu")])
def test_align_device_for(device, expected):
    assert whisper_compat.align_device_for(device) == expected


def test_detect_device_on_this_machine():
    assert whisper_compat.detect_device() == "cpu"


@pytest.mark.parametrize(
    "name, stored",
    [("ctc", "ctc"), ("qwen", "qwen"), ("whisperx", "whisperx"), ("CTC", "whisperx"),
     ("", "whisperx"), (None, "whisperx"), (["ctc"], "whisperx")],
)
def test_set_align_backend(name, stored):
    whisper_compat.set_align_backend("ctc" if stored != "ctc" else "qwen")
    whisper_compat.set_align_backend(name)
    assert whisper_compat.get_align_backend() == stored


@pytest.mark.parametrize(
    "error, expected",
    [
        pytest.param(RuntimeError(OOM), True, id="cuda-message"),
        pytest.param("torch.cuda.OutOfMemoryError: boom", True, id="class-name"),
        pytest.param("OUT OF MEMORY", True, id="capitals"),
        pytest.param("memory exhausted", False, id="exhausted-is-not-oom"),
        pytest.param(ValueError("bad value"), False, id="other-error"),
    ],
)
def test_is_oom(error, expected):
    assert is_oom(error) is expected


def test_default_progress_sink_prints_and_can_be_replaced(capsys):
    analyzer_progress.progress(42, "Half way")
    seen = []
    analyzer_progress.set_progress_sink(lambda pct, msg: seen.append((pct, msg)))
    analyzer_progress.progress(43, "Quiet")
    analyzer_progress.set_progress_sink(None)
    analyzer_progress.progress(44, "Loud again")
    assert capsys.readouterr().out == (
        "[quillborant:PROGRESS:42] Half way\n[quillborant:PROGRESS:44] Loud again\n"
    )
    assert seen == [(43, "Quiet")]


def test_no_memory_log_without_cuda(capsys):
    gpu.log_vram("tag")
    gpu.hard_free_gpu("tag")
    assert gpu.vram_snapshot() == {}
    assert capsys.readouterr().out == ""


# --- the GPU model scope ----------------------------------------------------------------------


class Model:
    def __init__(self, log, name, *, to_fails=False, inner=None):
        self.log, self.name, self.to_fails = log, name, to_fails
        if inner is not None:
            self.model = inner

    def to(self, device):
        if self.to_fails:
            raise RuntimeError("cannot move")
        self.log.append((self.name, "to", device))

    def cpu(self):
        self.log.append((self.name, "cpu"))


def test_scope_evicts_every_model_also_on_error():
    log = []
    holder_seen = None
    with pytest.raises(RuntimeError, match="body failed"):
        with gpu.gpu_model("test") as holder:
            holder_seen = holder
            inner = Model(log, "inner")
            holder.append(Model(log, "outer", inner=inner))
            holder.append(Model(log, "stuck", to_fails=True))
            raise RuntimeError("body failed")
    assert log == [("inner", "to", "cpu"), ("outer", "to", "cpu"), ("stuck", "cpu")]
    assert holder_seen == []


def test_eviction_survives_a_self_reference():
    log = []
    model = Model(log, "loop")
    model.model = model
    with gpu.gpu_model("loop") as holder:
        holder.append(model)
    assert log == [("loop", "to", "cpu")]


# --- word alignment ---------------------------------------------------------------------------


class Aligners:
    """Stands in for WhisperX's alignment loader and aligner, and for the CTC aligner; the
    scripted outcomes are taken one per call, in order."""

    def __init__(self, monkeypatch, *, whisperx=(), ctc=(), load=()):
        self.calls = []
        self.outcomes = {"whisperx": list(whisperx), "ctc": list(ctc), "load": list(load)}
        fake_whisperx = types.ModuleType("whisperx")
        fake_whisperx.load_align_model = self._load
        fake_whisperx.align = lambda segs, model, meta, audio, device: self._run("whisperx", device)
        fake_ctc = types.ModuleType("ctc_align")
        fake_ctc.ctc_align = lambda segs, model, meta, audio, device: self._run("ctc", device)
        monkeypatch.setitem(sys.modules, "whisperx", fake_whisperx)
        monkeypatch.setitem(sys.modules, "ctc_align", fake_ctc)

    def _load(self, language_code, device, model_name=None):
        self.calls.append(("load", device))
        if self.outcomes["load"]:
            outcome = self.outcomes["load"].pop(0)
            if isinstance(outcome, Exception):
                raise outcome
        return object(), {"language": language_code}

    def _run(self, kind, device):
        self.calls.append((kind, device))
        outcome = self.outcomes[kind].pop(0) if self.outcomes[kind] else {"by": kind}
        if isinstance(outcome, Exception):
            raise outcome
        return outcome

    def runs(self):
        return [call for call in self.calls if call[0] != "load"]


SEGMENTS = [{"text": "hello there", "start": 0.0, "end": 2.0}]


def test_oom_without_cleanup_goes_straight_to_cpu(monkeypatch):
    aligners = Aligners(monkeypatch, whisperx=[RuntimeError(OOM)])
    result = align_with_fallback(SEGMENTS, None, "en", "cuda")
    assert result == {"by": "whisperx"}
    assert aligners.runs() == [("whisperx", "cuda"), ("whisperx", "cpu")]


def test_oom_with_cleanup_retries_on_the_device_then_cpu(monkeypatch):
    aligners = Aligners(monkeypatch, whisperx=[RuntimeError(OOM), RuntimeError(OOM)])
    cleanups = []
    align_with_fallback(SEGMENTS, None, "en", "cuda", lambda: cleanups.append(1))
    assert aligners.runs() == [("whisperx", "cuda"), ("whisperx", "cuda"), ("whisperx", "cpu")]
    assert cleanups == [1]


def test_ctc_oom_retries_on_the_ctc_path(monkeypatch):
    whisper_compat.set_align_backend("ctc")
    aligners = Aligners(monkeypatch, ctc=[RuntimeError(OOM), RuntimeError(OOM)])
    assert align_with_fallback(SEGMENTS, None, "en", "cuda", lambda: None) == {"by": "ctc"}
    assert aligners.runs() == [("ctc", "cuda"), ("ctc", "cuda"), ("ctc", "cpu")]


def test_other_ctc_error_uses_the_library_aligner_without_retry(monkeypatch, capsys):
    whisper_compat.set_align_backend("ctc")
    aligners = Aligners(monkeypatch, ctc=[ValueError("no path")])
    assert align_with_fallback(SEGMENTS, None, "en", "cuda", lambda: None) == {"by": "whisperx"}
    assert aligners.runs() == [("ctc", "cuda"), ("whisperx", "cuda")]
    assert "ctc align backend failed (no path); falling back to whisperx.align" in capsys.readouterr().out


def test_a_language_without_alignment_model_fails(monkeypatch):
    aligners = Aligners(monkeypatch, load=[ValueError("No default align-model for language: xx")])
    with pytest.raises(ValueError, match="No default align-model"):
        align_with_fallback(SEGMENTS, None, "xx", "cuda", lambda: None)
    assert aligners.runs() == []


def test_align_logs_the_override_model(monkeypatch, capsys):
    Aligners(monkeypatch)
    align_with_fallback(SEGMENTS, None, "ja", "cpu", None, "some/model")
    assert (
        "[quillborant:LOG] Loading align model 'some/model' for language='ja' on device='cpu'"
        in capsys.readouterr().out
    )


def test_whisper_falls_back_to_cpu_int8_without_cuda_runtime(monkeypatch):
    loads = []
    fake_whisperx = types.ModuleType("whisperx")
    fake_whisperx.load_model = lambda name, device, **kw: loads.append((name, device, kw)) or "model"
    monkeypatch.setitem(sys.modules, "whisperx", fake_whisperx)
    monkeypatch.setitem(
        sys.modules, "ctranslate2", types.SimpleNamespace(get_cuda_device_count=lambda: 0)
    )
    model = whisper_compat.load_whisper_model("tiny", "cuda", "float16", task="transcribe")
    assert model == "model"
    assert loads == [("tiny", "cpu", {"compute_type": "int8", "task": "transcribe"})]


# --- checkpoint loading -----------------------------------------------------------------------


class Pickled:
    """Any object beyond plain tensors and containers needs full deserialisation."""


@pytest.mark.parametrize(
    "where, loads",
    [
        pytest.param("models/torch/hub/checkpoints", True, id="torch-cache"),
        pytest.param("models/huggingface/hub", True, id="hub-cache"),
        pytest.param("models/audio_separator", True, id="separator-models"),
        pytest.param("venv/lib/site-packages/whisperx/assets", True, id="environment-package"),
        pytest.param("downloads", False, id="elsewhere"),
        pytest.param("models/torch/../../downloads", False, id="escaping-by-dots"),
    ],
)
def test_full_deserialisation_only_inside_the_model_caches(tmp_path, monkeypatch, where, loads):
    monkeypatch.setenv("TORCH_HOME", str(tmp_path / "models" / "torch"))
    monkeypatch.setenv("HF_HOME", str(tmp_path / "models" / "huggingface"))
    monkeypatch.setattr(sys, "prefix", str(tmp_path / "venv"))
    folder = tmp_path / where
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "model.ckpt"
    torch.save({"weights": torch.ones(2), "config": Pickled()}, path)
    if loads:
        assert isinstance(torch.load(path)["config"], Pickled)
        with open(path, "rb") as f:  # libraries that open the file themselves
            assert isinstance(torch.load(f)["config"], Pickled)
    else:
        with pytest.raises(pickle.UnpicklingError):
            torch.load(path, weights_only=False)


def test_plain_weights_load_from_anywhere(tmp_path, monkeypatch):
    monkeypatch.delenv("TORCH_HOME", raising=False)
    path = tmp_path / "weights.pt"
    torch.save({"w": torch.arange(3)}, path)
    assert torch.equal(torch.load(path)["w"], torch.arange(3))
