#!/usr/bin/env python3
"""Scripted MCP server over HTTP for the tests (standard library only).

usage: fake_mcp_http.py SCRIPT.json

Binds 127.0.0.1 on a free port and prints "PORT <n>". The script:
  "log":     file that gets one JSON line per request ({"headers", "body"}) and per
             connection the client closed while a reply was pending ({"closed": method})
  "replies": method -> a step, or a list of steps taken in turn (the last one repeats)
A step (every key optional):
  "status"   HTTP status (200; 202 for a notification)
  "headers"  extra response headers, e.g. {"Mcp-Session-Id": "s1"}
  "result" / "error"   the answer, sent with the request's id (default answers exist for
             "initialize", "tools/list" and "tools/call" with the tool "echo")
  "id"       send this id instead of the request's
  "kind"     "json" (default), "sse", or "none" (empty body)
  "before"   objects sent as "data:" lines before the answer ("sse" only)
  "space"    false: "data:" lines without a space after the colon
  "indent"   true: every "data:" line starts with a space (so it is not a data line)
  "raw"      the whole body as written
  "delay_ms" wait before answering (a client that closes meanwhile is logged)
  "hang"     true: send the headers and one notification, then never finish
"""
import json
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_LIFETIME_S = 300
MAX_HANG_S = 120

with open(sys.argv[1], encoding="utf-8") as f:
    SCRIPT = json.load(f)
LOG_PATH = SCRIPT.get("log")
LOCK = threading.Lock()
TAKEN = {}

ECHO_TOOL = {
    "name": "echo",
    "description": "Echoes its message",
    "inputSchema": {"type": "object", "properties": {"message": {"type": "string"}}},
}


def log(entry):
    if not LOG_PATH:
        return
    with LOCK, open(LOG_PATH, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def next_step(method):
    steps = SCRIPT.get("replies", {}).get(method)
    if steps is None:
        return {}
    if isinstance(steps, dict):
        return steps
    with LOCK:
        n = TAKEN.get(method, 0)
        TAKEN[method] = n + 1
    return steps[min(n, len(steps) - 1)] if steps else {}


def default_answer(method, params):
    if method == "initialize":
        return {"result": {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                           "serverInfo": {"name": "fake-http", "version": "1"},
                           "instructions": "Fake HTTP server"}}
    if method == "tools/list":
        return {"result": {"tools": [ECHO_TOOL]}}
    if method == "tools/call":
        message = (params.get("arguments") or {}).get("message", "")
        return {"result": {"content": [{"type": "text", "text": "Echo: " + str(message)}]}}
    return {"error": {"code": -32601, "message": "Method not found"}}


def client_closed(sock):
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw)
        except ValueError:
            body = None
        log({"headers": {k: v for k, v in self.headers.items()}, "body": body})
        message = body if isinstance(body, dict) else {}
        method = message.get("method", "")
        is_notification = "id" not in message
        step = next_step(method)

        delay = step.get("delay_ms", 0) / 1000.0
        end = time.monotonic() + delay
        while time.monotonic() < end:
            if client_closed(self.connection):
                log({"closed": method})
                self.close_connection = True
                return
            time.sleep(0.02)

        status = step.get("status", 202 if is_notification else 200)
        headers = step.get("headers", {})
        if step.get("hang"):
            self.hang(method, status, headers)
            return

        kind = step.get("kind", "none" if is_notification else "json")
        if "raw" in step:
            payload = step["raw"].encode("utf-8")
            kind = step.get("kind", "sse")
        elif kind == "none":
            payload = b""
        else:
            answer = {"jsonrpc": "2.0", "id": step.get("id", message.get("id"))}
            if "result" in step or "error" in step:
                answer.update({k: step[k] for k in ("result", "error") if k in step})
            else:
                answer.update(default_answer(method, message.get("params") or {}))
            if kind == "sse":
                prefix = (" " if step.get("indent") else "") + ("data: " if step.get("space", True) else "data:")
                events = list(step.get("before", [])) + [answer]
                payload = "".join("event: message\n" + prefix + json.dumps(e) + "\n\n"
                                  for e in events).encode("utf-8")
            else:
                payload = json.dumps(answer).encode("utf-8")

        self.send_response(status)
        if payload:
            self.send_header("Content-Type", "text/event-stream" if kind == "sse" else "application/json")
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def hang(self, method, status, headers):
        self.send_response(status)
        self.send_header("Content-Type", "text/event-stream")
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Connection", "close")
        self.end_headers()
        note = {"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info", "data": "still working"}}
        self.wfile.write(("data: " + json.dumps(note) + "\n\n").encode("utf-8"))
        self.wfile.flush()
        end = time.monotonic() + MAX_HANG_S
        while time.monotonic() < end:
            if client_closed(self.connection):
                log({"closed": method})
                break
            time.sleep(0.02)
        self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Timer(MAX_LIFETIME_S, server.shutdown).start()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
