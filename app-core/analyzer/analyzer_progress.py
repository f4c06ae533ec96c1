"""Progress reports with their replaceable sink: printed lines by default, protocol replies once
the server has a client."""


def _print_progress(pct, msg):
    print(f"[quillborant:PROGRESS:{pct}] {msg}", flush=True)


_progress_sink = _print_progress


def progress(pct, msg):
    _progress_sink(pct, msg)


def set_progress_sink(sink):
    """Installs the function that receives every progress report; None restores printing."""
    global _progress_sink
    _progress_sink = sink if sink is not None else _print_progress
