"""Shared set-up of the analyzer's tests.

The analyzer scripts import each other as top-level modules (the application runs them from their
own folder), so the tests put that folder first on the module search path as well.
"""

import os
import sys

ANALYZER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ANALYZER_DIR not in sys.path:
    sys.path.insert(0, ANALYZER_DIR)


import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def no_model_hub(monkeypatch):
    """Keeps the model hub's client out of reach, so that no test asks the hub anything where
    the analysis environment has it installed; tests of the hub check install a stand-in."""
    monkeypatch.setitem(sys.modules, "huggingface_hub", None)


@pytest.fixture
def analyzer_state():
    """Restores the process-wide settings of the analyzer (progress sink, alignment backend,
    vocal threshold) after a test."""
    import analyzer_progress
    import audio
    import whisper_compat

    yield
    analyzer_progress.set_progress_sink(None)
    whisper_compat.set_align_backend("whisperx")
    audio._vocal_threshold_pct = audio.DEFAULT_VOCAL_THRESHOLD_PCT


@pytest.fixture
def progress_log(analyzer_state):
    """Collects the (percentage, message) reports of the code under test."""
    import analyzer_progress

    reports = []
    analyzer_progress.set_progress_sink(lambda pct, msg: reports.append((pct, msg)))
    return reports


@pytest.fixture
def fake_models(monkeypatch):
    """Puts the stand-in model packages of tests/fakes first on the module path, and forgets
    them again afterwards so that no other test sees them."""
    from helpers import FAKE_MODULE_ROOTS, FAKES_DIR

    def forget():
        for name in list(sys.modules):
            if name.split(".")[0] in FAKE_MODULE_ROOTS:
                del sys.modules[name]

    forget()
    monkeypatch.syspath_prepend(FAKES_DIR)
    from audio_separator.separator import Separator

    Separator.created.clear()
    yield
    forget()


@pytest.fixture
def closed_port():
    """A port on 127.0.0.1 where nothing listens (held, so nothing else takes it): every
    connection to it is refused at once."""
    import socket

    with socket.socket() as held:
        held.bind(("127.0.0.1", 0))
        yield held.getsockname()[1]
