"""A stand-in for the analyzer server that speaks its loopback protocol, scripted per test.

It is installed as <vendor>/analyzer/server.py and reads scenario.json beside itself:

  {"starts": [plan, ...]}   plan i serves the i-th process started (the last one repeats)

A plan may hold:
  before_ready   lines printed on standard output before the ready line
  stderr         lines printed on standard error before the ready line
  stderr_flood   that many further lines of 100 bytes on standard error before the ready line
  exit_early     end after the lines above, before the ready line
  never_ready    print nothing more and wait to be killed
  ready_line     the ready line to print instead of the real one ("{port}" is replaced)
  hello_reply    the line sent instead of hello_ack
  ignore_quit    after quit, keep running until a signal ends the process
  requests       one step per analyze request (the last one repeats); a step holds
                 replies: objects sent as JSON lines, texts sent as they are ("hex:..." as the
                 bytes the hex digits spell), "files" (write the result files of the request),
                 "done" (a done reply with the request's hash)
                 then: "crash" (exit at once), "hang" (wait to be killed)

What it sees goes to files beside it: starts.log (one pid per process), received.log (every
line received, prefixed by the process's index), events.log (QUIT i, TERM i) and env-i.json.
"""

import json
import os
import signal
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = "0123456789abcdef0123456789abcdef"


def here(name):
    return os.path.join(HERE, name)


def record(name, text):
    with open(here(name), "a", encoding="utf-8") as f:
        f.write(text + "\n")


def started_before():
    try:
        with open(here("starts.log"), encoding="utf-8") as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


def wait_for_ever():
    while True:
        time.sleep(60)


def write_results(request):
    cache = request["cache_path"]
    file_hash = request["hash"]
    os.makedirs(cache, exist_ok=True)
    transcript = {
        "language": "de",
        "key": "F#m",
        "tempo": 1.0,
        "source": "lyrics" if request.get("lyrics") else "generated",
        "segments": [{"text": "la", "start": 1.0, "end": 2.0, "words": []}],
    }
    with open(os.path.join(cache, f"{file_hash}_transcript.json"), "w", encoding="utf-8") as f:
        json.dump(transcript, f)
    for stem in ("vocals", "instrumental"):
        with open(os.path.join(cache, f"{file_hash}_{stem}.mp3"), "wb") as f:
            f.write(b"ID3")


def main():
    with open(here("scenario.json"), encoding="utf-8") as f:
        starts = json.load(f)["starts"]
    index = started_before()
    record("starts.log", str(os.getpid()))
    plan = starts[min(index, len(starts) - 1)]

    def on_term(_signum, _frame):
        # Ends a moment later, so that a quit line already on its way is still read.
        record("events.log", f"TERM {index}")
        threading.Timer(0.5, os._exit, args=(0,)).start()

    signal.signal(signal.SIGTERM, on_term)
    names = ["PATH", "TORCH_HOME", "HF_HOME", "FFMPEG_PATH", "PYTHONIOENCODING", "PYTHONWARNINGS",
             "PYTORCH_ENABLE_MPS_FALLBACK", "PYTORCH_CUDA_ALLOC_CONF",
             "HF_HUB_DISABLE_SYMLINKS_WARNING", "NLTK_DATA", "NEMO_CACHE_DIR", "ONNX_ASR_CACHE_DIR"]
    with open(here(f"env-{index}.json"), "w", encoding="utf-8") as f:
        json.dump({name: os.environ.get(name) for name in names}, f)
    stdin_data = sys.stdin.read()
    record("events.log", f"STDIN {index} {len(stdin_data)}")

    for line in plan.get("stderr", []):
        print(line, file=sys.stderr, flush=True)
    for _ in range(plan.get("stderr_flood", 0)):
        print("x" * 99, file=sys.stderr)
    sys.stderr.flush()
    for line in plan.get("before_ready", []):
        print(line, flush=True)
    if plan.get("exit_early"):
        return
    if plan.get("never_ready"):
        wait_for_ever()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    ready = plan.get("ready_line")
    if ready is None:
        ready = json.dumps({"event": "ready", "port": port, "token": TOKEN, "device": "cpu"})
    print(ready.replace("{port}", str(port)), flush=True)
    listener.settimeout(60)
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        return
    listener.close()
    reader = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode("utf-8") + b"\n")

    hello = reader.readline().decode("utf-8").strip()
    record("received.log", f"{index} {hello}")
    if "hello_reply" in plan:
        send(plan["hello_reply"])
        wait_for_ever()
    if json.loads(hello).get("token") != TOKEN:
        return
    send(json.dumps({"type": "hello_ack"}))

    steps = plan.get("requests", [{"replies": ["files", "done"]}])
    served = 0
    for raw in reader:
        line = raw.decode("utf-8").strip()
        if not line:
            continue
        record("received.log", f"{index} {line}")
        request = json.loads(line)
        if request.get("type") == "quit":
            record("events.log", f"QUIT {index}")
            if plan.get("ignore_quit"):
                wait_for_ever()
            return
        step = steps[min(served, len(steps) - 1)]
        served += 1
        for reply in step.get("replies", []):
            if reply == "files":
                write_results(request)
            elif reply == "done":
                send(json.dumps({"type": "done", "hash": request["hash"]}))
            elif isinstance(reply, str) and reply.startswith("hex:"):
                conn.sendall(bytes.fromhex(reply[4:]) + b"\n")
            elif isinstance(reply, str):
                send(reply)
            else:
                send(json.dumps(reply))
        then = step.get("then")
        if then == "crash":
            os._exit(3)
        if then == "hang":
            wait_for_ever()


if __name__ == "__main__":
    main()
