"""The real server.py as a child process, with the model boundary faked (tests/server_launcher.py)."""

import json
import os
import re
import socket
import time

import pytest

from fakes.fake_speech import OOM_TEXT
from helpers import HASH, ServerProcess, analyze_request, tone, write_wav


@pytest.fixture
def start_server(tmp_path):
    servers = []

    def start(**env):
        server = ServerProcess(cwd=tmp_path, env_extra=env)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()


@pytest.fixture(scope="module")
def song_file(tmp_path_factory):
    return write_wav(tmp_path_factory.mktemp("song") / "song.wav", tone([440.0], 1.5))


def pcts(replies):
    return [reply["pct"] for reply in replies if reply["type"] == "progress"]


def test_a_session(start_server, song_file, tmp_path):
    server = start_server()
    assert re.fullmatch(
        r'\{"event": "ready", "port": \d+, "token": "[0-9a-f]{32}", "device": "cpu"\}\n',
        server.ready_text,
    )
    assert server.hello() == {"type": "hello_ack"}
    with pytest.raises(ConnectionRefusedError):  # one client per process
        socket.create_connection(("127.0.0.1", server.ready["port"]), timeout=5)

    cache = tmp_path / "cache"
    request = json.dumps(analyze_request(song_file, cache))
    # Two requests and quit in one go: answered strictly one after the other.
    server.send_line(f"{request}\n  \n{request}\n" + json.dumps({"type": "quit"}))
    first, second = server.read_until_final(), server.read_until_final()
    assert pcts(first) == [2, 5, 15, 20, 50, 51, 60, 95]
    assert first[0] == {"type": "progress", "pct": 2, "msg": "Using device: cpu"}
    assert first[-1] == {"type": "done", "hash": HASH}
    assert second == [
        {"type": "progress", "pct": 100, "msg": "Already analyzed, skipping"},
        {"type": "done", "hash": HASH},
    ]
    assert server.read() is None  # quit ends the session

    status, out, _err = server.finish()
    assert status == 0
    assert all(line.startswith("[quillborant:LOG] ") for line in out.splitlines())
    names = sorted(p.name for p in cache.iterdir())
    assert names == [f"{HASH}_instrumental_A_1.0.mp3", f"{HASH}_transcript.json", f"{HASH}_vocals_A_1.0.mp3"]


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    """One authenticated server for the requests that must not end a session."""
    server = ServerProcess(cwd=tmp_path_factory.mktemp("server"))
    assert server.hello() == {"type": "hello_ack"}
    yield server
    server.close()


BAD_REQUESTS = [
    pytest.param('{"type": "status"}', "generic", "Unknown command: 'status'", id="unknown-type"),
    pytest.param('{"hash": "x"}', "generic", "Unknown command: None", id="no-type"),
    pytest.param("   \n[1, 2]", "generic", "Invalid JSON: expected an object", id="blank-then-array"),
    pytest.param("{oops", "generic", re.compile(r"Invalid JSON: .+"), id="not-json"),
    pytest.param("[" * 200_000, "generic", re.compile(r"Invalid JSON: .+"), id="nested-too-deeply"),
    pytest.param("x" * (2 << 20), "generic", "Line too long: more than 1048576 characters", id="line-too-long"),
    pytest.param({"audio_path": None}, "generic", "'audio_path'", id="missing-audio-path"),
    pytest.param({"hash": "../../x"}, "generic", re.compile("invalid file hash"), id="bad-hash"),
    pytest.param({"hash": HASH.upper()}, "generic", re.compile("invalid file hash"), id="upper-hash"),
    pytest.param({"cache_path": "FILE"}, "generic", re.compile("cache path is not a directory"), id="cache-is-a-file"),
    # Opening a FIFO would wait for a writer for ever.
    pytest.param({"audio_path": "FIFO"}, "generic", re.compile("audio path is not a regular file"), id="audio-is-a-fifo"),
    pytest.param({"audio_path": "FOLDER"}, "generic", re.compile("audio path is not a regular file"), id="audio-is-a-folder"),
    pytest.param({"model": "oom"}, "oom", OOM_TEXT, id="out-of-memory"),
    pytest.param({"model": "boom"}, "generic", "speech model failed", id="failing-model"),
]


@pytest.mark.parametrize("line, kind, message", BAD_REQUESTS)
def test_failed_requests_answer_an_error_and_the_session_goes_on(
    session, song_file, tmp_path, line, kind, message
):
    cache = tmp_path / "cache"
    if isinstance(line, dict):
        fields = dict(line)
        if fields.get("cache_path") == "FILE":
            (tmp_path / "file").write_text("")
            fields["cache_path"] = str(tmp_path / "file")
        if fields.get("audio_path") == "FIFO":
            os.mkfifo(tmp_path / "song.fifo")
            fields["audio_path"] = str(tmp_path / "song.fifo")
        if fields.get("audio_path") == "FOLDER":
            (tmp_path / "folder").mkdir()
            fields["audio_path"] = str(tmp_path / "folder")
        request = analyze_request(song_file, cache)
        request.update(fields)
        request = {k: v for k, v in request.items() if v is not None}
        line = json.dumps(request)
    session.send_line(line)
    replies = session.read_until_final()
    assert replies[-1]["type"] == "error" and replies[-1]["kind"] == kind
    if isinstance(message, str):
        assert replies[-1]["msg"] == message
    else:
        assert message.search(replies[-1]["msg"])
    if kind == "generic" and not pcts(replies):
        assert not cache.exists()  # refused before anything was written
    assert not (cache / f"{HASH}_transcript.json").exists()


def test_threshold_and_backend_carry_between_requests(session, song_file, tmp_path):
    settings = [
        ({"vocal_detection_threshold_pct": 0.3, "align_backend": "ctc"}, "threshold=0.3 backend=ctc"),
        ({}, "threshold=0.3 backend=whisperx"),
        ({"vocal_detection_threshold_pct": 1.7, "align_backend": "qwen"}, "threshold=1.0 backend=qwen"),
        ({"vocal_detection_threshold_pct": "abc", "align_backend": "CTC"}, "threshold=1.0 backend=whisperx"),
        ({"vocal_detection_threshold_pct": None}, "threshold=1.0 backend=whisperx"),
    ]
    for i, (fields, seen) in enumerate(settings):
        session.send(analyze_request(song_file, tmp_path / str(i), **fields))
        replies = session.read_until_final()
        assert replies[-1]["type"] == "done"
        assert {"type": "progress", "pct": 60, "msg": seen} in replies, fields


@pytest.mark.parametrize(
    "first_line, logged",
    [
        pytest.param({"type": "hello", "token": "0" * 32}, True, id="wrong-token"),
        pytest.param({"type": "hola", "token": "TOKEN"}, True, id="right-token-wrong-type"),
        pytest.param({"type": "hello", "token": 12}, True, id="token-not-text"),
        pytest.param("not json", False, id="not-json"),
        pytest.param("[" * 200_000, False, id="nested-too-deeply"),
        pytest.param("x" * (2 << 20), False, id="line-too-long"),
        pytest.param(None, False, id="closed-at-once"),
    ],
)
def test_authentication_failures_end_the_process_without_reply(start_server, first_line, logged):
    server = start_server().connect()
    if isinstance(first_line, dict):
        first_line = json.dumps(first_line).replace("TOKEN", server.ready["token"])
    if first_line is None:
        server.sock.shutdown(socket.SHUT_WR)
    else:
        server.send_line(first_line)
    assert server.read() is None
    status, _out, err = server.finish()
    assert status == 0
    assert ("[quillborant:LOG] Auth failed, closing connection" in err) is logged
    if not logged:
        assert err == ""


def test_nobody_connects_within_the_accept_window(start_server):
    server = start_server(QUILLBORANT_ANALYZER_ACCEPT_TIMEOUT="0.5")
    status, _out, err = server.finish()
    assert status == 0
    assert err == "[quillborant:LOG] Timed out waiting for client connection\n"
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", server.ready["port"]), timeout=5)


def test_a_client_that_sends_no_hello_in_time_is_let_go(start_server):
    server = start_server(QUILLBORANT_ANALYZER_HELLO_TIMEOUT="0.5").connect()
    # Trickling does not extend the deadline: it covers the whole hello line.
    started = time.monotonic()
    try:
        for byte in b'{"type": "hello", "token": "':
            server.sock.sendall(bytes([byte]))
            time.sleep(0.05)
    except OSError:  # the server shut the connection in the middle
        pass
    assert server.read() is None
    assert time.monotonic() - started < 5
    status, _out, err = server.finish()
    assert status == 0
    assert err == "[quillborant:LOG] Timed out waiting for client hello\n"


def test_quit_during_a_request_is_read_after_its_final_reply(start_server, song_file, tmp_path):
    server = start_server()
    server.hello()
    server.send_line(json.dumps(analyze_request(song_file, tmp_path / "c", model="slow")) + '\n{"type": "quit"}')
    replies = server.read_until_final()
    assert replies[-1] == {"type": "done", "hash": HASH}
    assert server.read() is None
    assert server.finish()[0] == 0


def test_a_client_gone_mid_request_lets_the_request_finish(start_server, song_file, tmp_path):
    server = start_server()
    server.hello()
    server.send(analyze_request(song_file, tmp_path / "c", model="slow"))
    assert server.read()["type"] == "progress"
    server.disconnect()
    status, _out, err = server.finish()
    assert status == 0
    assert "[quillborant:LOG] Failed to send message: " in err
    assert (tmp_path / "c" / f"{HASH}_transcript.json").exists()
