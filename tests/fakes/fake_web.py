#!/usr/bin/python3
"""Loopback stand-in for web pages and web search services, for the web tool tests.

usage: fake_web.py --script SCRIPT.json --log LOG.jsonl

Binds 127.0.0.1 port 0 (IPv4) and prints "PORT <n>" as its first line. Every request is
logged to LOG as one JSON line {"method", "target" (raw path and query), "path",
"headers" (names lower-cased), "body" (raw bytes as Latin-1 text)}.

SCRIPT is read again for every request, so a test may rewrite it between requests:
  {"routes": {"GET /page": ANSWER, "POST /html/": ANSWER, ...}}
matched by method and path without the query; an unknown route answers 404.
ANSWER: {"status": 200, "headers": {...}, "body": "text" | "body_file": PATH,
         "stream_bytes": N, "delay_ms": 0, "location": URL, "close": false}
"stream_bytes" sends N bytes of "a" in chunks after a Content-Length of N; "location"
sets that header (give a 3xx status); "close" closes the connection without any reply.
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOG_LOCK = threading.Lock()


def load_script():
    try:
        with open(ARGS.script, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        with LOG_LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": self.command, "target": self.path, "path": path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": body.decode("latin-1")}) + "\n")
        answer = load_script().get("routes", {}).get("%s %s" % (self.command, path))
        if answer is None:
            answer = {"status": 404, "body": "no route"}
        time.sleep(answer.get("delay_ms", 0) / 1000.0)
        if answer.get("close"):
            self.close_connection = True
            return
        try:
            self.send_response(answer.get("status", 200))
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in answer:
                self.send_header("Location", answer["location"])
            if "stream_bytes" in answer:
                total = int(answer["stream_bytes"])
                self.send_header("Content-Length", str(total))
                self.end_headers()
                chunk = b"a" * 65536
                sent = 0
                while sent < total:
                    part = chunk[:min(len(chunk), total - sent)]
                    self.wfile.write(part)
                    sent += len(part)
                return
            if "body_file" in answer:
                with open(answer["body_file"], "rb") as f:
                    data = f.read()
            else:
                data = answer.get("body", "").encode("utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any
    do_HEAD = handle_any


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    ARGS = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
