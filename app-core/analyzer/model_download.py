"""Model downloads that fail.

The libraries fetch their models on first use and, when that fails, say so in their own words:
a bare "<urlopen error ...>", "could not be found", a page of advice. `downloading` turns such a
failure into one error that names the model, says that its download failed and why. Libraries
built on the model hub also retry every file they look for while the hub cannot be reached,
for minutes; `check_hub` asks the hub once beforehand and fails at once instead.
"""

import contextlib
import os
import socket
import urllib.error

from analyzer_errors import AnalyzerError

# How long the look at the hub may take before it counts as unreachable.
HUB_CHECK_TIMEOUT = 10.0

# Errors of the download libraries that mean the file could not be had: the hub's answers (no
# such repository, revision or file; gated; offline mode without the file in the cache) and the
# HTTP failures of requests, urllib3 and httpx. Matched by class name, so none of those libraries
# has to be importable here.
_LIBRARY_DOWNLOAD_ERRORS = frozenset((
    "LocalEntryNotFoundError", "EntryNotFoundError", "RepositoryNotFoundError",
    "RevisionNotFoundError", "GatedRepoError", "OfflineModeIsEnabled", "HfHubHTTPError",
    "RequestException", "HTTPError", "MaxRetryError", "NewConnectionError",
    "NameResolutionError", "TransportError", "TimeoutException",
))
_NETWORK_ERRORS = (urllib.error.URLError, socket.gaierror, socket.herror, ConnectionError,
                   TimeoutError)
_CHAIN_LIMIT = 12


class ModelDownloadError(AnalyzerError):
    """A model (or other data a step needs) could not be downloaded."""

    def __init__(self, model, reason):
        super().__init__(f"Download of the {model} failed: {reason}")
        self.model = model
        self.reason = reason


def _chain(error):
    seen = []
    while error is not None and len(seen) < _CHAIN_LIMIT and all(error is not e for e in seen):
        seen.append(error)
        error = error.__cause__ or error.__context__
    return seen


def _is_network_error(error):
    return isinstance(error, _NETWORK_ERRORS)


def _is_library_download_error(error):
    return any(cls.__name__ in _LIBRARY_DOWNLOAD_ERRORS for cls in type(error).__mro__)


def _describe(error):
    if isinstance(error, urllib.error.URLError) and not isinstance(error, urllib.error.HTTPError):
        reason = error.reason
        return _describe(reason) if isinstance(reason, BaseException) else str(reason)
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    text = " ".join(str(error).split())
    return text or type(error).__name__


def download_failure_reason(error):
    """Why a download failed, when `error` (or an error it arose from) is a failed download;
    None otherwise. The innermost network error says it best ("Name or service not known"),
    else the library's own error."""
    chain = _chain(error)
    network = [e for e in chain if _is_network_error(e)]
    if network:
        return _describe(network[-1])
    library = [e for e in chain if _is_library_download_error(e)]
    if library:
        return _describe(library[-1])
    return None


@contextlib.contextmanager
def downloading(model):
    """Scope of a model load that may download: a failed download leaves it as one
    ModelDownloadError for `model` (a description such as "Demucs model 'htdemucs'"); every
    other error passes unchanged."""
    try:
        yield
    except AnalyzerError:
        raise
    except Exception as e:
        reason = download_failure_reason(e)
        if reason is None:
            raise
        raise ModelDownloadError(model, reason) from e


def _in_hub_cache(hub, repo_id):
    folder = os.path.join(
        hub.constants.HF_HUB_CACHE,
        hub.file_download.repo_folder_name(repo_id=repo_id, repo_type="model"),
        "snapshots",
    )
    try:
        with os.scandir(folder) as entries:
            return any(True for _ in entries)
    except OSError:
        return False


def check_hub(repo_id, model):
    """Before loading `repo_id` from the model hub: when nothing of it is in the cache yet, asks
    the hub once and raises ModelDownloadError for `model` when the hub cannot be reached. A
    model in the cache loads without the hub, and an answer of any kind is left to the load."""
    try:
        import huggingface_hub
        import huggingface_hub.constants
        import huggingface_hub.file_download
    except ImportError:
        return
    if _in_hub_cache(huggingface_hub, repo_id):
        return
    try:
        huggingface_hub.HfApi().model_info(repo_id, timeout=HUB_CHECK_TIMEOUT)
    except Exception as e:
        network = [c for c in _chain(e) if _is_network_error(c)]
        if network:
            raise ModelDownloadError(model, _describe(network[-1])) from e
