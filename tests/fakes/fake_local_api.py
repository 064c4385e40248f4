#!/usr/bin/python3
"""Loopback stand-in for a host's Local API, for the client and remote tool tests.

usage: fake_local_api.py --script SCRIPT.json --log LOG.jsonl

Binds 127.0.0.1 port 0 and prints "PORT <n>" as its first line. Every request is logged
to LOG as one JSON line {"conn", "method", "path", "headers" (names lower-cased), "body"};
a connection that ends is logged as {"event": "closed", "conn"}.

SCRIPT is read again for every request, so a test may rewrite it between requests:
  {"routes": {"GET /v1/status": ANSWER, ...}, "tools": {"<tool name>": ANSWER, ...}}
ANSWER: {"status": 200, "headers": {...}, "json": VALUE | "body": "raw text",
         "delay_ms": 0, "release_file": PATH, "close": false, "no_content_length": false,
         "drop": false}
"release_file" ends the delay early once PATH exists, so a test holds an answer until it
has seen what it needs and then lets it go; "delay_ms" still bounds the wait.
"close" answers "Connection: close" and closes; "no_content_length" leaves out
Content-Length and closes after the body; "drop" closes the connection (after any delay)
without sending anything. "flood_bytes": N sends a JSON object {"content": "xx…"} of N
bytes, written in pieces as the client reads (Content-Length as usual); "flood_head_bytes":
N sends a status line and then N bytes of one endless header line instead.

Built in, when the script does not answer first:
  POST /v1/tools/invoke  by the body's "name": "echo" answers its "input";
      "slow" waits input.delay_ms (default 15000) or until cancelled; others 404.
  POST /v1/tools/cancel  200 {"ok": true, "request_id"} for a running id, else 404.
  GET /v1/status         200 {"ok": true, "mode": "host"}.
"""

import argparse
import json
import os
import socketserver
import sys
import threading
import time

ARGS = None
LOG_LOCK = threading.Lock()
STATE_LOCK = threading.Lock()
CONN_COUNTER = [0]
RUNNING = {}  # request id -> threading.Event set on cancel


def log(entry):
    with LOG_LOCK:
        with open(ARGS.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def load_script():
    try:
        with open(ARGS.script, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def wait_until(seconds, release_file):
    """Sleeps `seconds`, or less once `release_file` exists."""
    if not release_file:
        time.sleep(seconds)
        return
    end = time.monotonic() + seconds
    while not os.path.exists(release_file):
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.02))


def error_answer(status, code, message, request_id=""):
    return {"status": status,
            "json": {"error": {"code": code, "message": message, "request_id": request_id}}}


def builtin_answer(method, path, body_json):
    if method == "POST" and path == "/v1/tools/invoke":
        name = body_json.get("name", "")
        request_id = body_json.get("request_id", "")
        tool_input = body_json.get("input", {})
        if name == "echo":
            return {"status": 200, "json": tool_input}
        if name == "slow":
            event = threading.Event()
            with STATE_LOCK:
                RUNNING[request_id] = event
            try:
                cancelled = event.wait(tool_input.get("delay_ms", 15000) / 1000.0)
            finally:
                with STATE_LOCK:
                    RUNNING.pop(request_id, None)
            if cancelled:
                return error_answer(499, "cancelled", "Tool execution was cancelled", request_id)
            return {"status": 200, "json": {"done": True}}
        answer = error_answer(404, "tool_not_found", "Unknown tool: " + name, request_id)
        answer["json"]["error"]["category"] = "not_found"
        return answer
    if method == "POST" and path == "/v1/tools/cancel":
        request_id = body_json.get("request_id", "")
        with STATE_LOCK:
            event = RUNNING.get(request_id)
        if event is not None:
            event.set()
        return {"status": 200 if event else 404,
                "json": {"ok": event is not None, "request_id": request_id}}
    if method == "GET" and path == "/v1/status":
        return {"status": 200, "json": {"ok": True, "mode": "host"}}
    return error_answer(404, "not_found", "No such route")


REASONS = {200: "OK", 204: "No Content", 400: "Bad Request", 401: "Unauthorized",
           404: "Not Found", 408: "Request Timeout", 499: "Cancelled",
           500: "Internal Server Error", 503: "Service Unavailable"}


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        with STATE_LOCK:
            CONN_COUNTER[0] += 1
            conn = CONN_COUNTER[0]
        try:
            while self.serve_one(conn):
                pass
        except (ConnectionError, OSError):
            pass
        log({"event": "closed", "conn": conn})

    def serve_one(self, conn):
        line = self.rfile.readline()
        if not line:
            return False
        parts = line.decode("latin-1").strip().split(" ")
        method, path = (parts + ["", ""])[:2]
        headers = {}
        while True:
            h = self.rfile.readline()
            if not h or h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("utf-8").partition(":")
            # Only the one separating blank goes, so a value's own blanks stay visible.
            value = value.rstrip("\r\n")
            headers[name.strip().lower()] = value[1:] if value.startswith(" ") else value
        length = int(headers.get("content-length", "0").strip() or "0")
        body = self.rfile.read(length) if length > 0 else b""
        text = body.decode("utf-8", errors="replace")
        log({"conn": conn, "method": method, "path": path, "headers": headers, "body": text})
        try:
            body_json = json.loads(text) if text else {}
        except ValueError:
            body_json = {}
        if not isinstance(body_json, dict):
            body_json = {}

        script = load_script()
        answer = None
        if method == "POST" and path == "/v1/tools/invoke":
            answer = script.get("tools", {}).get(body_json.get("name", ""))
        if answer is None:
            answer = script.get("routes", {}).get(method + " " + path)
        if answer is None:
            answer = builtin_answer(method, path, body_json)
        return self.reply(answer)

    def flood(self, answer):
        piece = 1 << 16
        head_bytes = answer.get("flood_head_bytes", 0)
        if head_bytes:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Filler: ")
            for sent in range(0, head_bytes, piece):
                self.wfile.write(b"h" * min(piece, head_bytes - sent))
            return False
        total = answer["flood_bytes"]
        head = ["HTTP/1.1 200 OK", "Content-Type: application/json", "Connection: close"]
        if not answer.get("no_content_length", False):
            head.append("Content-Length: %d" % total)
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("ascii"))
        opening, closing = b'{"content":"', b'"}'
        self.wfile.write(opening)
        filler = total - len(opening) - len(closing)
        for sent in range(0, filler, piece):
            self.wfile.write(b"x" * min(piece, filler - sent))
        self.wfile.write(closing)
        self.wfile.flush()
        return False

    def reply(self, answer):
        if answer.get("delay_ms"):
            wait_until(answer["delay_ms"] / 1000.0, answer.get("release_file"))
        if answer.get("drop", False):
            return False
        if answer.get("flood_bytes") or answer.get("flood_head_bytes"):
            return self.flood(answer)
        status = answer.get("status", 200)
        if "json" in answer:
            payload = json.dumps(answer["json"]).encode("utf-8")
        else:
            payload = answer.get("body", "").encode("utf-8")
        close = answer.get("close", False) or answer.get("no_content_length", False)
        head = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        head.append("Content-Type: application/json")
        if not answer.get("no_content_length", False):
            head.append("Content-Length: %d" % len(payload))
        if answer.get("close", False):
            head.append("Connection: close")
        elif not close:
            head.append("Connection: keep-alive")
        for name, value in answer.get("headers", {}).items():
            head.append("%s: %s" % (name, value))
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("utf-8") + payload)
        self.wfile.flush()
        return not close


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
