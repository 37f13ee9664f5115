#!/usr/bin/env python3
"""Stand-in for the engine's assistant agent: speaks the line protocol.

Records every line it receives, byte for byte, in $AGENT_RECORD/lines (one
"<pid> <line>" per line) and its environment in $AGENT_RECORD/env-<pid>.json.
What it answers depends on the user's text:
  "hello"        text deltas "Hel" and "lo", then done
  "wait"         a text delta, then waits for stop: stopped, then done
  "half stop"    a text delta, then answers stop with stopped alone, no done
  "ignore stop"  starts a grandchild (its pid in $AGENT_RECORD/grandchild),
                 a text delta, and never answers stop
  "die"          an error line on stdout, "boom" on stderr, exit 3
  "bytes"        a line holding a byte that is not UTF-8, then done
  "42"           the number 42, then a line that is not JSON, then done
  "leak"         its own token on stderr, then done
  "flood N"      N text deltas as fast as it can, then done
  "huge"         one text delta line of 17 MiB, then a short delta, then done
  "stamped N"    N text deltas 0.5 ms apart, each with its CLOCK_MONOTONIC
                 time in ns as "t", then done
  "deaf"         a text delta "deaf", then reads nothing more until the file
                 $AGENT_RECORD/listen exists
  "counted N"    N text deltas numbered by "n" from 0, 100 a write; after
                 each write the count written so far in $AGENT_RECORD/flooded
  "fork group"   starts a grandchild in its group that sleeps holding the
                 pipes (its pid in $AGENT_RECORD/grandchild), a text delta
                 "forked", then exits 0
  "fork session" the same with the grandchild in a session of its own
At start, $AGENT_MODE may say:
  "crash"        "boom" on stderr and exit 1 before any output
  "words"        "plain words" on stdout and exit 0
  "crash_blank"  "boom" and then a blank line on stderr, exit 1
  "crash_late"   closes stdout first, then three lines on stderr 0.3 s
                 later, ending with "boom", exit 1 (as uv does offline)
"""
import json
import os
import subprocess
import sys
import time

record = os.environ.get("AGENT_RECORD", "")
out = sys.stdout.buffer


def send(value):
    out.write(json.dumps(value).encode() + b"\n")
    out.flush()


def note(name, data, mode="ab"):
    if record:
        with open(os.path.join(record, name), mode) as f:
            f.write(data)


env = {k: os.environ.get(k) for k in ("ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "PYTHONUNBUFFERED", "UV",
                                       "VIRTUAL_ENV")}
env["argv"] = sys.argv
env["pgid"] = os.getpgid(0)
env["pid"] = os.getpid()
note("env-%d.json" % os.getpid(), json.dumps(env).encode(), "wb")
note("starts", b"%d\n" % os.getpid())

mode = os.environ.get("AGENT_MODE", "")
if mode == "crash":
    sys.stderr.write("starting\nboom\n")
    sys.stderr.flush()
    sys.exit(1)
if mode == "crash_blank":
    sys.stderr.write("boom\n\n")
    sys.stderr.flush()
    sys.exit(1)
if mode == "crash_late":
    os.close(1)
    time.sleep(0.3)
    sys.stderr.write("resolving\nfetching\nboom\n")
    sys.stderr.flush()
    sys.exit(1)
if mode == "words":
    out.write(b"plain words\n")
    out.flush()
    sys.exit(0)

waiting = False
half = False
for raw in sys.stdin.buffer:
    note("lines", b"%d " % os.getpid() + raw)
    try:
        message = json.loads(raw)
    except ValueError:
        continue
    kind = message.get("type") if isinstance(message, dict) else None
    if kind == "stop":
        if waiting:
            waiting = False
            send({"type": "stopped"})
            if not half:
                send({"type": "done"})
        continue
    if kind != "user":
        continue
    text = message.get("text", "")
    if text == "hello":
        send({"type": "text", "delta": "Hel"})
        send({"type": "text", "delta": "lo"})
        send({"type": "done"})
    elif text in ("wait", "half stop"):
        waiting = True
        half = text == "half stop"
        send({"type": "text", "delta": "thinking"})
    elif text == "ignore stop":
        child = subprocess.Popen(["sleep", "300"])
        note("grandchild", b"%d" % child.pid, "wb")
        send({"type": "text", "delta": "busy"})
    elif text == "die":
        send({"type": "error", "message": "the model failed"})
        sys.stderr.write("boom\n")
        sys.stderr.flush()
        sys.exit(3)
    elif text == "bytes":
        out.write(b'{"type":"text","delta":"caf\xe9"}\n')
        out.flush()
        send({"type": "done"})
    elif text == "42":
        out.write(b"42\nnot json at all\n")
        out.flush()
        send({"type": "done"})
    elif text == "leak":
        sys.stderr.write("token is " + os.environ.get("ANTHROPIC_API_KEY", "") + "\n")
        sys.stderr.flush()
        send({"type": "done"})
    elif text == "huge":
        out.write(b'{"type":"text","delta":"' + b"x" * (17 << 20) + b'"}\n')
        send({"type": "text", "delta": "after"})
        send({"type": "done"})
    elif text.startswith("flood "):
        count = int(text.split()[1])
        line = b'{"delta":"0123456789abcdef","type":"text"}\n'
        block = line * 1000
        for _ in range(count // 1000):
            out.write(block)
        out.write(line * (count % 1000))
        out.flush()
        send({"type": "done"})
    elif text.startswith("stamped "):
        for _ in range(int(text.split()[1])):
            send({"type": "text", "delta": "x", "t": time.monotonic_ns()})
            time.sleep(0.0005)
        send({"type": "done"})
    elif text == "deaf":
        send({"type": "text", "delta": "deaf"})
        while not os.path.exists(os.path.join(record, "listen")):
            time.sleep(0.01)
    elif text.startswith("counted "):
        count = int(text.split()[1])
        for start in range(0, count, 100):
            out.write(b"".join(json.dumps({"type": "text", "delta": "x", "n": n}).encode() + b"\n"
                               for n in range(start, min(start + 100, count))))
            out.flush()
            note("flooded", b"%d" % min(start + 100, count), "wb")
        send({"type": "done"})
    elif text in ("fork group", "fork session"):
        child = subprocess.Popen(["sleep", "300"], start_new_session=text == "fork session")
        note("grandchild", b"%d" % child.pid, "wb")
        send({"type": "text", "delta": "forked"})
        os._exit(0)
    else:
        send({"type": "text", "delta": "ok"})
        send({"type": "done"})
