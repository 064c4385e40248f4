#!/usr/bin/env python3
"""A scripted MCP server on standard input and output, for the MCP client tests.

Usage: fake_mcp_stdio.py SCRIPT.json

The script is a JSON object; every member is optional:
  raw_log         file that receives every byte read from standard input
  start_log       file that receives one line "<pid>" when the server starts
  framed          reply with Content-Length frames instead of JSON lines
  lines_only      ignore anything on input that is not a JSON line (framed input is lost)
  string_ids      answer with the request id as a JSON string
  ignore_sigterm  keep running on SIGTERM
  stderr_bytes    write this many bytes to standard error before the first reply
  init_delay_ms   wait this long before answering "initialize"
  initialize_error a JSON-RPC error object answering "initialize"
  exit_after_initialize   exit right after the "initialize" reply
  instructions    "instructions" of the initialize reply
  tools           the "tools" array of "tools/list"
  resources       the "resources" array of "resources/list"
  resources_error a JSON-RPC error object answering "resources/list"
  contents        object: URI -> text that "resources/read" returns
  before          object: method -> list of raw texts written before that method's reply
  tick_ms         while waiting for input, write a notification this often

Tools: "echo" answers the text of its "message" argument, "echo_args" answers its whole
arguments object as JSON text, "fail" answers a JSON-RPC error with the message of its
"message" argument; any other name is an unknown tool. A start-up that must fail with a
given text uses "initialize_error".
"""

import json
import os
import select
import signal
import sys
import time


def main():
    with open(sys.argv[1], "r", encoding="utf-8") as handle:
        script = json.load(handle)
    if script.get("ignore_sigterm"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if script.get("start_log"):
        with open(script["start_log"], "a", encoding="utf-8") as handle:
            handle.write("%d\n" % os.getpid())

    out = sys.stdout.buffer
    raw_log = open(script["raw_log"], "ab") if script.get("raw_log") else None
    stderr_pending = int(script.get("stderr_bytes", 0))
    tick = script.get("tick_ms", 0) / 1000.0
    buffer = b""

    def write_raw(data):
        out.write(data)
        out.flush()

    def send(message):
        body = json.dumps(message, separators=(",", ":")).encode("utf-8")
        if script.get("framed"):
            write_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        else:
            write_raw(body + b"\n")

    def reply(request, result=None, error=None):
        nonlocal stderr_pending
        if stderr_pending:
            chunk = b"e" * 65536
            while stderr_pending > 0:
                part = chunk[: min(len(chunk), stderr_pending)]
                sys.stderr.buffer.write(part)
                stderr_pending -= len(part)
            sys.stderr.buffer.flush()
        for text in script.get("before", {}).get(request.get("method"), []):
            write_raw(text.encode("utf-8"))
        rid = request.get("id")
        message = {"jsonrpc": "2.0", "id": str(rid) if script.get("string_ids") else rid}
        if error is not None:
            message["error"] = error
        else:
            message["result"] = result if result is not None else {}
        send(message)

    def handle(request):
        method = request.get("method")
        if "id" not in request:
            return True  # a notification
        params = request.get("params") or {}
        if method == "initialize":
            time.sleep(script.get("init_delay_ms", 0) / 1000.0)
            if script.get("initialize_error"):
                reply(request, error=script["initialize_error"])
                return True
            result = {"protocolVersion": "2024-11-05", "capabilities": {},
                      "serverInfo": {"name": "fake", "version": "1"}}
            if "instructions" in script:
                result["instructions"] = script["instructions"]
            reply(request, result)
            if script.get("exit_after_initialize"):
                return False
        elif method == "tools/list":
            reply(request, {"tools": script.get("tools", [])})
        elif method == "resources/list":
            if script.get("resources_error"):
                reply(request, error=script["resources_error"])
            else:
                reply(request, {"resources": script.get("resources", [])})
        elif method == "resources/read":
            uri = params.get("uri")
            contents = script.get("contents", {})
            if uri in contents:
                reply(request, {"contents": [{"uri": uri, "mimeType": "text/plain",
                                              "text": contents[uri]}]})
            else:
                reply(request, error={"code": -32002, "message": "Resource not found: %s" % uri})
        elif method == "tools/call":
            name = params.get("name")
            args = params.get("arguments") or {}
            if name == "echo":
                reply(request, {"content": [{"type": "text",
                                             "text": "Echo: %s" % args.get("message", "")}]})
            elif name == "echo_args":
                reply(request, {"content": [{"type": "text",
                                             "text": json.dumps(args, sort_keys=True)}]})
            elif name == "fail":
                reply(request, error={"code": -32000, "message": args.get("message", "failed")})
            else:
                reply(request, error={"code": -32602, "message": "Unknown tool: %s" % name})
        else:
            reply(request, error={"code": -32601, "message": "Method not found"})
        return True

    def take_message():
        nonlocal buffer
        while True:
            stripped = buffer.lstrip(b"\r\n")
            if stripped != buffer:
                buffer = stripped
            if not buffer:
                return None
            if buffer[:15].lower() == b"content-length:" and not script.get("lines_only"):
                end = buffer.find(b"\r\n\r\n")
                if end < 0:
                    return None
                length = 0
                for line in buffer[:end].split(b"\n"):
                    line = line.strip()
                    if line[:15].lower() == b"content-length:":
                        length = int(line[15:].strip() or b"0")
                if len(buffer) < end + 4 + length:
                    return None
                body = buffer[end + 4:end + 4 + length]
                buffer = buffer[end + 4 + length:]
                try:
                    return json.loads(body)
                except ValueError:
                    continue
            newline = buffer.find(b"\n")
            if newline < 0:
                return None
            line = buffer[:newline].strip()
            buffer = buffer[newline + 1:]
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict):
                return message

    while True:
        ready, _, _ = select.select([0], [], [], tick if tick > 0 else None)
        if not ready:
            send({"jsonrpc": "2.0", "method": "notifications/message",
                  "params": {"level": "info", "data": "tick"}})
            continue
        data = os.read(0, 65536)
        if not data:
            return
        if raw_log:
            raw_log.write(data)
            raw_log.flush()
        buffer += data
        while True:
            message = take_message()
            if message is None:
                break
            if not handle(message):
                return


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        pass
