#!/usr/bin/env python3
"""A scripted language server for the client tests, with framing of its own.

Usage: fake_lsp_server.py SCRIPT.json [ignored arguments...]
       (or any arguments, with the script's path in FAKE_LSP_SCRIPT, so the fake can stand
       behind the name of a real server on a temporary PATH)

The script is a JSON object:
  "record":  file that gets one JSON line per message received:
             {"header": raw header text, "message": the body as parsed}
             or {"header": ..., "invalid": the body as latin-1 text} when it does not parse.
  "start":   actions run before the first message is read.
  "on":      method -> handler (or a list of handlers: the n-th call takes the n-th, the last
             repeats). A handler object may hold:
               "result": value    answer with this result
               "error": object    answer with this error
               "never": true      do not answer
               "delay_ms": n      answer after n milliseconds (reading goes on meanwhile)
               "then": [actions]  run after answering (or at once when there is no answer)
             A request without a handler is answered with a null result, except "initialize",
             which gets {"capabilities": {}}. Notifications only run their "then" actions.
Actions (objects, run in order):
  {"send": message}                   one framed message
  {"merge": [message, ...]}           several framed messages in one write
  {"split": message, "parts": n}      one framed message in n writes, 50 ms apart
  {"raw": text}                       the text's latin-1 bytes, unframed
  {"raw_writes": [text, ...]}         several raw writes, 50 ms apart
  {"big": n}                          a header announcing n bytes, then nothing
  {"diagnostics": {"uri":..,"diagnostics":[..]}}  a publishDiagnostics notification
  {"sleep_ms": n}
  {"exit": code}
The fake ends when its input closes or an "exit" notification arrives.
"""

import json
import os
import sys
import threading
import time

out_lock = threading.Lock()
record_lock = threading.Lock()


def frame(message):
    body = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def write(data):
    with out_lock:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()


def run_actions(actions):
    for action in actions or []:
        if "send" in action:
            write(frame(action["send"]))
        elif "merge" in action:
            write(b"".join(frame(m) for m in action["merge"]))
        elif "split" in action:
            data = frame(action["split"])
            parts = max(1, int(action.get("parts", 2)))
            step = max(1, len(data) // parts)
            pieces = [data[i:i + step] for i in range(0, len(data), step)]
            for i, piece in enumerate(pieces):
                if i:
                    time.sleep(0.05)
                write(piece)
        elif "raw" in action:
            write(action["raw"].encode("latin-1"))
        elif "raw_writes" in action:
            for i, text in enumerate(action["raw_writes"]):
                if i:
                    time.sleep(0.05)
                write(text.encode("latin-1"))
        elif "big" in action:
            write(b"Content-Length: %d\r\n\r\n" % int(action["big"]))
        elif "diagnostics" in action:
            write(frame({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
                         "params": action["diagnostics"]}))
        elif "sleep_ms" in action:
            time.sleep(action["sleep_ms"] / 1000.0)
        elif "exit" in action:
            sys.stdout.buffer.flush()
            os._exit(int(action["exit"]))


def read_message(stream):
    """Returns (raw header, body bytes), or None at the end of input."""
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        byte = stream.read(1)
        if not byte:
            return None
        header += byte
    length = 0
    for line in header.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    body = b""
    while len(body) < length:
        chunk = stream.read(length - len(body))
        if not chunk:
            return None
        body += chunk
    return header, body


def main():
    path = next((a for a in sys.argv[1:] if a.endswith(".json")), None) or os.environ.get("FAKE_LSP_SCRIPT")
    with open(path, encoding="utf-8") as f:
        script = json.load(f)
    record_path = script.get("record")
    handlers = script.get("on", {})
    calls = {}

    def record(entry):
        if not record_path:
            return
        with record_lock, open(record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    run_actions(script.get("start"))
    stream = sys.stdin.buffer
    while True:
        got = read_message(stream)
        if got is None:
            break
        header, body = got
        try:
            message = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            record({"header": header.decode("latin-1"), "invalid": body.decode("latin-1")})
            continue
        record({"header": header.decode("latin-1"), "message": message})
        if not isinstance(message, dict) or "method" not in message:
            continue
        method = message["method"]
        if method == "exit":
            break
        handler = handlers.get(method)
        if isinstance(handler, list):
            n = calls.get(method, 0)
            calls[method] = n + 1
            handler = handler[min(n, len(handler) - 1)] if handler else None
        handler = handler or {}
        if "id" not in message:
            run_actions(handler.get("then"))
            continue
        if handler.get("never"):
            run_actions(handler.get("then"))
            continue
        response = {"jsonrpc": "2.0", "id": message["id"]}
        if "error" in handler:
            response["error"] = handler["error"]
        elif "result" in handler:
            response["result"] = handler["result"]
        else:
            response["result"] = {"capabilities": {}} if method == "initialize" else None

        def answer(response=response, then=handler.get("then")):
            write(frame(response))
            run_actions(then)

        delay = handler.get("delay_ms", 0)
        if delay:
            threading.Timer(delay / 1000.0, answer).start()
        else:
            answer()


if __name__ == "__main__":
    main()
