"""The analyzer server: one long-lived process that the application starts and feeds songs.

It prints one JSON ready line (port, one-time token, device), accepts exactly one connection on
127.0.0.1, authenticates it with the token and then serves newline-delimited JSON requests on it,
strictly one at a time, until `quit` or the end of the stream. Standard output and standard error
carry plain log lines only, apart from the ready line.
"""

import hmac
import json
import os
import secrets
import socket
import sys
import threading
import traceback

if sys.platform == "win32":
    # Windows needs developer mode for symbolic links; the hub then copies into its cache instead.
    import huggingface_hub.file_download

    huggingface_hub.file_download.are_symlinks_supported = lambda *args, **kwargs: False

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gpu  # noqa: E402
import whisper_compat  # noqa: E402  (installs the checkpoint policy before any model library)
import analyzer_errors  # noqa: E402
import analyzer_progress  # noqa: E402
import audio  # noqa: E402
import parakeet  # noqa: E402
import pipeline  # noqa: E402
import work_dirs  # noqa: E402
from analyzer_log import log  # noqa: E402

ACCEPT_TIMEOUT_SECONDS = 60.0
# The client sends its hello as soon as it has connected; one that stays silent (or trickles)
# must not hold the process for ever.
HELLO_TIMEOUT_SECONDS = 60.0
# Tests shorten these windows; the application never sets them.
ACCEPT_TIMEOUT_VARIABLE = "QUILLBORANT_ANALYZER_ACCEPT_TIMEOUT"
HELLO_TIMEOUT_VARIABLE = "QUILLBORANT_ANALYZER_HELLO_TIMEOUT"
# Far above any request; a longer line is refused and skipped rather than held in memory.
MAX_LINE_CHARS = 1 << 20
# What _lines gives for a line over MAX_LINE_CHARS.
LINE_TOO_LONG = object()


def _seconds_from_environment(name, default):
    try:
        value = float(os.environ.get(name, ""))
    except ValueError:
        return default
    return value if value > 0 else default


def _accept_timeout():
    return _seconds_from_environment(ACCEPT_TIMEOUT_VARIABLE, ACCEPT_TIMEOUT_SECONDS)


def _hello_timeout():
    return _seconds_from_environment(HELLO_TIMEOUT_VARIABLE, HELLO_TIMEOUT_SECONDS)


def _log_err(message):
    log(message, stream=sys.stderr)


def _send(stream, message):
    try:
        stream.write(json.dumps(message, ensure_ascii=False) + "\n")
        stream.flush()
    except (OSError, ValueError) as e:
        # The client is gone (or cancelled by closing); the running request goes on regardless.
        _log_err(f"Failed to send message: {e}")


def end_of_song_cleanup():
    """Frees what the last song left on the GPU: the Parakeet engine's models, then the rest."""
    try:
        parakeet.free_models()
    except Exception:
        pass
    gpu.hard_free_gpu("end_of_song")


def _check_cache_path(cache_path):
    if not isinstance(cache_path, str) or not cache_path.strip() or "\0" in cache_path:
        raise analyzer_errors.ParameterError("invalid cache path")
    cache_path = os.path.abspath(cache_path)
    if os.path.exists(cache_path) and not os.path.isdir(cache_path):
        raise analyzer_errors.ParameterError(f"cache path is not a directory: {cache_path}")
    return cache_path


def _check_audio_path(audio_path):
    audio_path = os.path.abspath(audio_path)
    # Reading a FIFO would wait for a writer for ever, a device might never end: only a file is
    # read. A missing one fails where it is opened, as before.
    if os.path.exists(audio_path) and not os.path.isfile(audio_path):
        raise analyzer_errors.ParameterError(f"audio path is not a regular file: {audio_path}")
    return audio_path


def process_song(request, device):
    file_hash = request["hash"]
    audio_path = _check_audio_path(request["audio_path"])
    cache_path = request["cache_path"]
    # Both become part of the paths we write to, so they are checked before anything runs.
    pipeline.check_file_hash(file_hash)
    cache_path = _check_cache_path(cache_path)

    whisper_compat.set_align_backend(request.get("align_backend", "whisperx"))
    audio.set_vocal_threshold_pct(request.get("vocal_detection_threshold_pct"))

    gpu.reset_peak_stats()
    gpu.log_vram("song_start")
    try:
        pipeline.run_pipeline(
            audio_path,
            cache_path,
            file_hash,
            device,
            model_name=request.get("model", "large-v3"),
            beam_size=request.get("beam_size", 8),
            batch_size=request.get("batch_size", 8),
            separator=request.get("separator", "karaoke"),
            engine=request.get("engine", "whisper"),
            lyrics_path=request.get("lyrics"),
            language_override=request.get("language"),
            pre_align_cleanup=end_of_song_cleanup,
            free_gpu_fn=gpu.hard_free_gpu,
            skip_transcription=bool(request.get("skip_transcription", False)),
            skip_separation=bool(request.get("skip_separation", False)),
        )
    finally:
        end_of_song_cleanup()
        gpu.log_vram("song_end")


def _lines(reader):
    """The client's lines until the end of the stream; a reset connection ends it the same way.

    A line longer than MAX_LINE_CHARS comes as LINE_TOO_LONG, and the rest of it is skipped.
    """
    while True:
        try:
            line = reader.readline(MAX_LINE_CHARS + 1)
            too_long = len(line) > MAX_LINE_CHARS and not line.endswith("\n")
            rest = line
            while too_long and rest and not rest.endswith("\n"):
                rest = reader.readline(MAX_LINE_CHARS)
        except OSError:
            return
        if not line:
            return
        yield LINE_TOO_LONG if too_long else line


def _authenticate(lines, token):
    """True when the first line is a hello with this process's token."""
    line = next(lines, None)
    if line is None or line is LINE_TOO_LONG:
        return False
    try:
        hello = json.loads(line)
    except (ValueError, RecursionError):
        # RecursionError: nesting deeper than the parser can follow.
        return False
    offered = hello.get("token") if isinstance(hello, dict) else None
    matches = isinstance(offered, str) and hmac.compare_digest(
        offered.encode("utf-8"), token.encode("utf-8")
    )
    if not isinstance(hello, dict) or hello.get("type") != "hello" or not matches:
        _log_err("Auth failed, closing connection")
        return False
    return True


def _handle(request, writer, device):
    ctype = request.get("type")
    if ctype != "analyze":
        _send(writer, {"type": "error", "kind": "generic", "msg": f"Unknown command: {ctype!r}"})
        return
    try:
        process_song(request, device)
    except Exception as e:
        traceback.print_exc(file=sys.stderr)
        sys.stderr.flush()
        text = str(e)
        if analyzer_errors.is_oom(text):
            snap = gpu.vram_snapshot()
            if snap:
                _log_err(f"OOM in process_song; vram={snap}")
            end_of_song_cleanup()
            _send(writer, {"type": "error", "kind": "oom", "msg": text})
        else:
            _send(writer, {"type": "error", "kind": "generic", "msg": text})
        return
    _send(writer, {"type": "done", "hash": request["hash"]})


class _HelloDeadline:
    """Shuts the connection down when no hello has been read in time, which ends the read."""

    def __init__(self, conn, seconds):
        self._conn = conn
        self._lock = threading.Lock()
        self._settled = False
        self._timer = threading.Timer(seconds, self._expire)
        self._timer.daemon = True
        self._timer.start()

    def _expire(self):
        with self._lock:
            if self._settled:
                return
            self._settled = True
        _log_err("Timed out waiting for client hello")
        try:
            self._conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def settle(self):
        """True when the hello came in time; from then on the deadline is gone."""
        self._timer.cancel()
        with self._lock:
            in_time = not self._settled
            self._settled = True
        return in_time


def serve(conn, token, device):
    conn.setblocking(True)
    reader = conn.makefile("r", encoding="utf-8", errors="replace", newline="\n")
    writer = conn.makefile("w", encoding="utf-8", newline="\n")
    try:
        lines = _lines(reader)
        deadline = _HelloDeadline(conn, _hello_timeout())
        authenticated = _authenticate(lines, token)
        if not deadline.settle() or not authenticated:
            return
        _send(writer, {"type": "hello_ack"})
        analyzer_progress.set_progress_sink(
            lambda pct, msg: _send(writer, {"type": "progress", "pct": int(pct), "msg": str(msg)})
        )
        for line in lines:
            if line is LINE_TOO_LONG:
                _send(
                    writer,
                    {"type": "error", "kind": "generic", "msg": f"Line too long: more than {MAX_LINE_CHARS} characters"},
                )
                continue
            line = line.strip()
            if not line:
                continue
            try:
                request = json.loads(line)
            except (ValueError, RecursionError) as e:
                _send(writer, {"type": "error", "kind": "generic", "msg": f"Invalid JSON: {e}"})
                continue
            if not isinstance(request, dict):
                _send(writer, {"type": "error", "kind": "generic", "msg": "Invalid JSON: expected an object"})
                continue
            if request.get("type") == "quit":
                break
            _handle(request, writer, device)
    finally:
        for closable in (writer, reader, conn):
            try:
                closable.close()
            except Exception:
                pass


def main():
    # Scratch folders that a killed analyzer left; those of a living one are held.
    work_dirs.remove_stale_work_dirs()
    device = whisper_compat.detect_device()
    token = secrets.token_hex(16)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        print(json.dumps({"event": "ready", "port": port, "token": token, "device": device}), flush=True)
        listener.settimeout(_accept_timeout())
        try:
            conn, _address = listener.accept()
        except socket.timeout:
            _log_err("Timed out waiting for client connection")
            return 0
    finally:
        # Exactly one client per process: nobody else may connect once it is there.
        listener.close()
    serve(conn, token, device)
    return 0


if __name__ == "__main__":
    sys.exit(main())
