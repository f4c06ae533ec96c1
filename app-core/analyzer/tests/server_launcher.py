"""Runs the real server.py with the model boundary faked, for the protocol tests.

The stand-in model packages of fakes/ come first on the module path, and the speech step is
replaced by fakes/fake_speech.py; everything else (key detection, separation around the library,
ffmpeg encoding, the transcript file, the protocol) is the production code.
"""

import os
import runpy
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ANALYZER_DIR = os.path.dirname(HERE)

sys.path.insert(0, os.path.join(HERE, "fakes"))
sys.path.insert(0, ANALYZER_DIR)

import fake_speech  # noqa: E402

fake_speech.install()
runpy.run_path(os.path.join(ANALYZER_DIR, "server.py"), run_name="__main__")
