"""The analyzer's own errors and the recognition of out-of-memory failures.

Kept free of imports so that every step, and the compatibility layer itself, can use them.
"""


class AnalyzerError(Exception):
    """Root of the errors the analyzer raises itself; the text reaches the application unchanged."""


class ParameterError(AnalyzerError, ValueError):
    """A request or command-line value that the analyzer refuses before doing any work."""


def is_oom(error):
    text = str(error).lower()
    return "out of memory" in text or "outofmemoryerror" in text
