"""Shared helpers of the analyzer tests: synthetic audio, the stand-in model packages, the
server process."""

import json
import os
import socket
import subprocess
import sys
import threading

import numpy as np
import soundfile

HERE = os.path.dirname(os.path.abspath(__file__))
ANALYZER_DIR = os.path.dirname(HERE)
FAKES_DIR = os.path.join(HERE, "fakes")
FAKE_MODULE_ROOTS = ("whisperx", "audio_separator", "demucs", "ctranslate2", "fake_speech")
SR = 16000
HASH = "0123456789abcdef0123456789abcdef"


def tone(freqs, seconds, *, sr=SR, amplitude=0.2):
    """A steady chord of sines, one per frequency in Hz."""
    t = np.arange(int(round(seconds * sr))) / sr
    return sum(amplitude * np.sin(2 * np.pi * f * t) for f in freqs).astype(np.float32)


def write_wav(path, samples, *, sr=SR):
    soundfile.write(str(path), np.asarray(samples), sr, subtype="FLOAT")
    return str(path)


def make_mp3(wav_path, mp3_path):
    """An encoded file for the stems that ffmpeg must copy or convert."""
    subprocess.run(
        ["ffmpeg", "-y", "-v", "error", "-i", str(wav_path), str(mp3_path)], check=True
    )
    return str(mp3_path)


class ServerProcess:
    """The real server.py (through tests/server_launcher.py) as a child process."""

    def __init__(self, *, cwd, env_extra=None):
        env = dict(os.environ)
        env.pop("QUILLBORANT_ANALYZER_ACCEPT_TIMEOUT", None)
        env.pop("QUILLBORANT_ANALYZER_HELLO_TIMEOUT", None)
        env.update({"PYTHONIOENCODING": "utf-8", "TORCH_HOME": os.path.join(str(cwd), "models", "torch")})
        env.update(env_extra or {})
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "server_launcher.py")],
            cwd=str(cwd),
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            encoding="utf-8",
        )
        self.ready_text = self.proc.stdout.readline()
        if not self.ready_text:
            self.proc.wait()
            raise AssertionError("server ended before its ready line:\n" + self.proc.stderr.read())
        self.ready = json.loads(self.ready_text)
        self.sock = None
        self.reader = None
        # Drained all along, so that a chatty server never blocks on a full pipe.
        self._out, self._err = [], []
        self._drains = [
            threading.Thread(target=lambda: self._out.extend(self.proc.stdout), daemon=True),
            threading.Thread(target=lambda: self._err.extend(self.proc.stderr), daemon=True),
        ]
        for drain in self._drains:
            drain.start()

    def connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.ready["port"]), timeout=60)
        self.reader = self.sock.makefile("r", encoding="utf-8", newline="\n")
        return self

    def send_line(self, text):
        self.sock.sendall(text.encode("utf-8") + b"\n")

    def send(self, message):
        self.send_line(json.dumps(message))

    def hello(self):
        self.connect()
        self.send({"type": "hello", "token": self.ready["token"]})
        return self.read()

    def read(self):
        """The next reply, or None at the end of the stream."""
        line = self.reader.readline()
        return json.loads(line) if line else None

    def read_until_final(self):
        """Replies of one request: its progress, then its done or error (the last item)."""
        replies = []
        while True:
            reply = self.read()
            assert reply is not None, "connection closed before the final reply"
            replies.append(reply)
            if reply["type"] in ("done", "error"):
                return replies

    def finish(self, *, timeout=30):
        """Waits for the process to end; returns (exit status, rest of stdout, all of stderr)."""
        status = self.proc.wait(timeout=timeout)
        for drain in self._drains:
            drain.join(timeout)
        return status, "".join(self._out), "".join(self._err)

    def disconnect(self):
        # The reader holds the socket open too; both must go for the server to see the end.
        if self.reader is not None:
            self.reader.close()
        if self.sock is not None:
            self.sock.close()

    def close(self):
        self.disconnect()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def analyze_request(audio_path, cache_path, **fields):
    request = {
        "type": "analyze",
        "hash": HASH,
        "audio_path": str(audio_path),
        "cache_path": str(cache_path),
        "model": "fake",
    }
    request.update(fields)
    return request
