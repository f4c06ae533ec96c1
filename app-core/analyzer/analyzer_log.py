"""The analyzer's log lines, which the application copies from its output into its own log."""

import sys

LOG_PREFIX = "[quillborant:LOG] "


def log(message, *, stream=None):
    """Prints one analyzer log line and flushes it, so the application sees it at once."""
    print(LOG_PREFIX + message, file=stream or sys.stdout, flush=True)
