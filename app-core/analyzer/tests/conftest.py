"""Shared set-up of the analyzer's tests.

The analyzer scripts import each other as top-level modules (the application runs them from their
own folder), so the tests put that folder first on the module search path as well.
"""

import os
import sys

ANALYZER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ANALYZER_DIR not in sys.path:
    sys.path.insert(0, ANALYZER_DIR)
