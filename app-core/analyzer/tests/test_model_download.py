"""Model loads whose download fails: each names its model, says that the download failed and why;
loads from the model hub give up at once when the hub cannot be reached.

The failures are real where the tool is here: torch.hub and requests fetch from a port on
127.0.0.1 where nothing listens. The model hub's client is not installed for the tests, so its
errors are built the way it builds them (its own error raised from the network error).
"""

import socket
import sys
import types
import urllib.error

import numpy as np
import pytest
import requests
import torch

import ctc_align  # noqa: F401  (imported before the fakes replace whisperx)
import model_download
import parakeet
import qwen_align
import stems
import whisper_compat
from helpers import tone, write_wav
from model_download import ModelDownloadError
from transcribe_fakes import install_onnx

REFUSED = "Connection refused"


def refused_error(port):
    """The operating system's own error for a connection nobody accepts."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    except OSError as e:
        return e
    raise AssertionError("something listens on the closed port")


# The model hub client's errors, with the names and bases they have in the library.
class EntryNotFoundError(Exception):
    pass


class LocalEntryNotFoundError(EntryNotFoundError, FileNotFoundError):
    pass


class RepositoryNotFoundError(Exception):
    pass


class ConnectError(Exception):  # the hub client's HTTP transport
    pass


def hub_error(port):
    """What the hub client raises for a file it can neither fetch nor find in its cache."""
    connect = ConnectError(str(refused_error(port)))
    connect.__cause__ = refused_error(port)
    error = LocalEntryNotFoundError(
        "An error happened while trying to locate the files on the Hub, and we cannot find the "
        "appropriate snapshot folder for the specified revision on the local disk."
    )
    error.__cause__ = connect
    return error


def install_hub(monkeypatch, cache_dir, *, answer):
    """The model hub client: its cache layout and one call, model_info, which raises `answer`
    (an error) or returns it."""
    calls = []

    def model_info(repo_id, timeout=None):
        calls.append((repo_id, timeout))
        if isinstance(answer, BaseException):
            raise answer
        return answer

    hub = types.ModuleType("huggingface_hub")
    hub.HfApi = lambda: types.SimpleNamespace(model_info=model_info)
    hub.constants = types.ModuleType("huggingface_hub.constants")
    hub.constants.HF_HUB_CACHE = str(cache_dir)
    hub.file_download = types.ModuleType("huggingface_hub.file_download")
    hub.file_download.repo_folder_name = (
        lambda *, repo_id, repo_type: f"{repo_type}s--" + repo_id.replace("/", "--")
    )
    for name, module in (("huggingface_hub", hub), ("huggingface_hub.constants", hub.constants),
                         ("huggingface_hub.file_download", hub.file_download)):
        monkeypatch.setitem(sys.modules, name, module)
    return calls


def install_modules(monkeypatch, **modules):
    for name, attributes in modules.items():
        module = types.ModuleType(name)
        for key, value in attributes.items():
            setattr(module, key, value)
        monkeypatch.setitem(sys.modules, name, module)


def torch_hub_fetch(port, tmp_path, name):
    # What Demucs and the tensor library's pipelines do with their checkpoint URLs.
    torch.hub.load_state_dict_from_url(f"http://127.0.0.1:{port}/{name}",
                                       model_dir=str(tmp_path / "checkpoints"), progress=False)


# WhisperX's default alignment models, as its alignment module lists them.
ALIGNMENT = types.SimpleNamespace(
    DEFAULT_ALIGN_MODELS_TORCH={"en": "WAV2VEC2_ASR_BASE_960H"},
    DEFAULT_ALIGN_MODELS_HF={"ja": "jonatasgrosman/wav2vec2-large-xlsr-53-japanese"},
)


def install_whisperx(monkeypatch, *, load_model=None, load_align_model=None):
    calls = []

    def record(kind, action):
        def call(*args, **kwargs):
            calls.append(kind)
            return action(*args, **kwargs)
        return call

    install_modules(monkeypatch, whisperx={
        "load_model": record("load_model", load_model),
        "load_align_model": record("load_align_model", load_align_model),
        "alignment": ALIGNMENT,
    })
    monkeypatch.setitem(sys.modules, "whisperx.alignment", ALIGNMENT)
    return calls


@pytest.fixture
def song(tmp_path):
    return write_wav(tmp_path / "song.wav", tone([440.0], 0.5))


@pytest.fixture
def hub_cache(tmp_path):
    return tmp_path / "hf" / "hub"


def demucs(port, tmp_path, monkeypatch, song, hub_cache):
    install_modules(
        monkeypatch,
        demucs={},
        **{"demucs.apply": {"apply_model": None},
           "demucs.pretrained": {"get_model": lambda name: torch_hub_fetch(
               port, tmp_path, "demucs/955717e8-8726e21a.th")}},
    )
    stems.separate_stems(song, str(tmp_path), "cpu")


def karaoke(port, tmp_path, monkeypatch, song, hub_cache):
    class Separator:
        def __init__(self, **options):
            pass

        def load_model(self, model_filename):
            # The library first fetches its list of published checkpoints.
            requests.get(f"http://127.0.0.1:{port}/filelists/download_checks.json", timeout=10)

    install_modules(monkeypatch, audio_separator={},
                    **{"audio_separator.separator": {"Separator": Separator}})
    stems.separate_stems_uvr(song, str(tmp_path), str(tmp_path / "models"))


def whisper(port, tmp_path, monkeypatch, song, hub_cache):
    def load_model(*args, **kwargs):
        raise hub_error(port)

    install_whisperx(monkeypatch, load_model=load_model)
    whisper_compat.load_whisper_model("large-v3", "cpu", "float32")


def english_aligner(port, tmp_path, monkeypatch, song, hub_cache):
    install_whisperx(monkeypatch, load_align_model=lambda **kwargs: torch_hub_fetch(
        port, tmp_path, "torchaudio/models/wav2vec2_fairseq_base_ls960_asr_ls960.pth"))
    whisper_compat.align_with_fallback([], np.zeros(16000, np.float32), "en", "cpu")


def japanese_aligner(port, tmp_path, monkeypatch, song, hub_cache):
    calls = install_whisperx(monkeypatch, load_align_model=lambda **kwargs: None)
    install_hub(monkeypatch, hub_cache, answer=hub_error(port).__cause__)
    try:
        whisper_compat.align_with_fallback([], np.zeros(16000, np.float32), "ja", "cpu")
    finally:
        assert calls == []  # given up before the library's retries


def qwen(port, tmp_path, monkeypatch, song, hub_cache):
    install_hub(monkeypatch, hub_cache, answer=hub_error(port).__cause__)
    segments = [{"text": "la la", "start": 0.0, "end": 1.0}]
    qwen_align.qwen_align(segments, np.zeros(16000, np.float32), "en", "cpu")


def nemo(port, tmp_path, monkeypatch, song, hub_cache):
    def from_pretrained(model_name):
        raise ConnectError(str(refused_error(port))) from refused_error(port)

    asr = types.SimpleNamespace(models=types.SimpleNamespace(
        ASRModel=types.SimpleNamespace(from_pretrained=from_pretrained)))
    install_modules(monkeypatch, nemo={}, **{"nemo.collections": {"asr": asr}})
    monkeypatch.setitem(sys.modules, "nemo.collections.asr", asr)
    parakeet._load_nemo()


def onnx(port, tmp_path, monkeypatch, song, hub_cache):
    monkeypatch.setenv("ONNX_ASR_CACHE_DIR", str(tmp_path / "onnx_asr"))
    install_onnx(monkeypatch, str(tmp_path / "hub"), {}, download_error=hub_error(port))
    parakeet._load_onnx()


KARAOKE = "mel_band_roformer_karaoke_aufr33_viperx_sdr_10.1956.ckpt"


@pytest.mark.parametrize(
    "load, message",
    [
        pytest.param(demucs, "Demucs model 'htdemucs'", id="demucs"),
        pytest.param(karaoke, f"karaoke separation model '{KARAOKE}'", id="karaoke-separator"),
        pytest.param(whisper, "Whisper model 'large-v3'", id="whisper"),
        pytest.param(english_aligner, "alignment model 'WAV2VEC2_ASR_BASE_960H'", id="aligner-en"),
        pytest.param(japanese_aligner,
                     "alignment model 'jonatasgrosman/wav2vec2-large-xlsr-53-japanese'",
                     id="aligner-ja"),
        pytest.param(qwen, "Qwen aligner model 'Qwen/Qwen3-ForcedAligner-0.6B'", id="qwen-aligner"),
        pytest.param(nemo, "Parakeet model 'nvidia/parakeet-tdt-0.6b-v3'", id="parakeet-nemo"),
        pytest.param(onnx, "Parakeet model 'nemo-parakeet-tdt-0.6b-v3'", id="parakeet-onnx"),
    ],
)
def test_failed_download_names_the_model_and_the_cause(load, message, closed_port, tmp_path,
                                                       monkeypatch, song, hub_cache,
                                                       analyzer_state):
    with pytest.raises(ModelDownloadError) as error:
        load(closed_port, tmp_path, monkeypatch, song, hub_cache)
    assert str(error.value) == f"Download of the {message} failed: {REFUSED}"


def test_hub_is_not_asked_for_a_model_in_its_cache(tmp_path, monkeypatch, hub_cache, closed_port):
    (hub_cache / "models--Qwen--Qwen3-ForcedAligner-0.6B" / "snapshots" / "abc").mkdir(parents=True)
    calls = install_hub(monkeypatch, hub_cache, answer=hub_error(closed_port).__cause__)
    model_download.check_hub("Qwen/Qwen3-ForcedAligner-0.6B", "Qwen aligner model")
    assert calls == []
    # An empty snapshots folder holds nothing yet.
    (hub_cache / "models--org--other" / "snapshots").mkdir(parents=True)
    with pytest.raises(ModelDownloadError):
        model_download.check_hub("org/other", "other model")
    assert calls == [("org/other", model_download.HUB_CHECK_TIMEOUT)]


@pytest.mark.parametrize(
    "answer",
    [
        pytest.param(types.SimpleNamespace(id="org/model"), id="found"),
        pytest.param(RepositoryNotFoundError("404 Client Error. Repository Not Found"),
                     id="hub-answered-with-an-error"),
    ],
)
def test_a_hub_that_answers_leaves_the_rest_to_the_load(answer, monkeypatch, hub_cache):
    calls = install_hub(monkeypatch, hub_cache, answer=answer)
    model_download.check_hub("org/model", "some model")
    assert calls == [("org/model", model_download.HUB_CHECK_TIMEOUT)]


def test_without_the_hub_client_nothing_is_checked(monkeypatch):
    monkeypatch.setitem(sys.modules, "huggingface_hub", None)
    model_download.check_hub("org/model", "some model")


def _chained(outer, inner):
    try:
        try:
            raise inner
        except BaseException:
            raise outer
    except BaseException as e:
        return e


@pytest.mark.parametrize(
    "error, reason",
    [
        pytest.param(urllib.error.URLError(socket.gaierror(-2, "Name or service not known")),
                     "Name or service not known", id="urlopen-name-lookup"),
        pytest.param(urllib.error.HTTPError("http://x/m.th", 404, "Not Found", {}, None),
                     "HTTP Error 404: Not Found", id="http-status"),
        pytest.param(_chained(ValueError("could not be found"), TimeoutError("timed out")),
                     "timed out", id="network-error-behind-another"),
        pytest.param(RepositoryNotFoundError("404 Client Error.\n\nRepository Not Found"),
                     "404 Client Error. Repository Not Found", id="hub-answer-on-one-line"),
        pytest.param(ValueError("No default align-model for language: xx"), None,
                     id="not-a-download"),
        pytest.param(FileNotFoundError(2, "No such file or directory"), None,
                     id="missing-local-file"),
    ],
)
def test_download_failure_reason(error, reason):
    assert model_download.download_failure_reason(error) == reason


def test_other_errors_pass_unchanged():
    with pytest.raises(KeyError):
        with model_download.downloading("some model"):
            raise KeyError("x")
    loop = ValueError("loop")
    loop.__context__ = loop
    assert model_download.download_failure_reason(loop) is None
