#!/usr/bin/python3
"""Loopback stand-in for the cloud agent server, for the provider tests.

Generates its protobuf module from agent_wire.proto at start-up, binds 127.0.0.1
port 0 and prints the port as its first line. Then every request is logged as one
JSON line on standard output, and JSON commands are read from standard input:

  {"cmd": "reset"}                                    forget the scripts, close every stream
  {"cmd": "runsse", "status": 200, "body": "text", "delay_ms": D}
      answer the next RunSSE this way (queued; default 200 at once, no body); with
      delay_ms the response headers wait that long
  {"cmd": "push", "messages": [{...}, ...]}           envelopes in one write; a message
      is {"text": s} | {"thinking": s} | {"turn_ended": [prompt, completion]} |
      {"checkpoint": true} | {"heartbeat": true} | {"kv_set": [id, key, value]} |
      {"kv_get": [id, key]} | {"query": [id, variant]} |
      {"exec": {...}} (an ExecServerMessage in JSON with proto field names)
  {"cmd": "raw", "hex": "..."}                        raw bytes
  {"cmd": "end", "error": "text" or null}             end-of-stream envelope
  {"cmd": "close"}                                    finish the stream
  {"cmd": "append", "seqno": N, "status": S, "delay_ms": D}  script the next BidiAppend
      with this seqno (several scripts for one seqno are used in turn)

push, raw, end and close go to the open stream with "request_id" when the command
names one, to every open stream with "all": true, else to the newest one.

A BidiAppend is logged with its client message decoded ("message") and, as "data",
the hex text it carried.

Every other route, and the commands "script" and "account", belong to the account
routes of fake_cloud_account.py, mounted here (see there, also for --tls CA_PEM_PATH and
the recording listener).

Events logged besides the requests: {"event": "stream_open", "request_id"} just
before a stream's headers go out, {"event": "disconnect", "request_id"} when the client
drops an open stream, {"event": "ack", "cmd"} after each command.
"""

import json
import os
import queue
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
TMP = tempfile.mkdtemp(prefix="fake-cloud-")
subprocess.run(["protoc", "--python_out=" + TMP, "-I" + HERE,
                os.path.join(HERE, "agent_wire.proto")], check=True)
sys.path.insert(0, TMP)
import agent_wire_pb2 as pb  # noqa: E402
from google.protobuf import json_format  # noqa: E402

import fake_cloud_account as account  # noqa: E402

OUT_LOCK = threading.Lock()
STATE = threading.Lock()
RUNSSE_SCRIPT = []
APPEND_SCRIPT = {}
STREAMS = []  # (request id, command queue), oldest first


def log(entry):
    with OUT_LOCK:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()


def envelope(payload, flags=0):
    return struct.pack(">BI", flags, len(payload)) + payload


def server_message(spec):
    msg = pb.AgentServerMessage()
    if "text" in spec:
        msg.interaction_update.text_delta.text = spec["text"]
    elif "thinking" in spec:
        msg.interaction_update.thinking_delta.text = spec["thinking"]
    elif "turn_ended" in spec:
        msg.interaction_update.turn_ended.prompt_tokens = spec["turn_ended"][0]
        msg.interaction_update.turn_ended.completion_tokens = spec["turn_ended"][1]
    elif "heartbeat" in spec:
        msg.interaction_update.heartbeat.SetInParent()
    elif "checkpoint" in spec:
        msg.checkpoint.SetInParent()
    elif "kv_set" in spec:
        kv_id, key, value = spec["kv_set"]
        msg.kv_server_message.kv_id = kv_id
        msg.kv_server_message.set_blob.key = key.encode()
        msg.kv_server_message.set_blob.value = value.encode()
    elif "kv_get" in spec:
        kv_id, key = spec["kv_get"]
        msg.kv_server_message.kv_id = kv_id
        msg.kv_server_message.get_blob.key = key.encode()
    elif "exec" in spec:
        json_format.ParseDict(spec["exec"], msg.exec_server_message)
    elif "query" in spec:
        query_id, variant = spec["query"]
        msg.interaction_query.query_id = query_id
        getattr(msg.interaction_query, "query_variant_%d" % variant).SetInParent()
    return msg.SerializeToString()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        entry = {"route": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        if self.path.endswith("/RunSSE"):
            self.run_sse(body, entry)
        elif self.path.endswith("/BidiAppend"):
            self.bidi_append(body, entry)
        else:
            account.handle_read(self, "POST", body)

    def do_GET(self):
        account.handle(self, "GET")

    def do_PATCH(self):
        account.handle(self, "PATCH")

    def do_PUT(self):
        account.handle(self, "PUT")

    def do_DELETE(self):
        account.handle(self, "DELETE")

    def run_sse(self, body, entry):
        req = pb.BidiRequestId()
        req.ParseFromString(body[5:])
        entry["request_id"] = req.request_id
        with STATE:
            script = RUNSSE_SCRIPT.pop(0) if RUNSSE_SCRIPT else {}
        log(entry)
        status = script.get("status", 200)
        text = script.get("body", "").encode()
        if script.get("delay_ms"):
            time.sleep(script["delay_ms"] / 1000.0)
        if status != 200:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            self.wfile.flush()
            return
        # Registered and logged before the headers go out, so that nothing the
        # client does in answer can overtake either.
        commands = queue.Queue()
        stream = (req.request_id, commands)
        with STATE:
            STREAMS.append(stream)
        log({"event": "stream_open", "request_id": req.request_id})
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/connect+proto")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            while True:
                try:
                    data = commands.get(timeout=0.05)
                except queue.Empty:
                    if client_gone(self.connection):
                        log({"event": "disconnect", "request_id": req.request_id})
                        self.close_connection = True
                        return
                    continue
                if data is None:
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
        except OSError:
            log({"event": "disconnect", "request_id": req.request_id})
            self.close_connection = True
        finally:
            with STATE:
                if stream in STREAMS:
                    STREAMS.remove(stream)

    def bidi_append(self, body, entry):
        append = pb.BidiAppend()
        append.ParseFromString(body)
        message = pb.AgentClientMessage()
        message.ParseFromString(bytes.fromhex(append.data))
        entry["request_id"] = append.bidi_request_id.request_id
        entry["seqno"] = append.seqno
        entry["data"] = append.data
        entry["message"] = json_format.MessageToDict(message, preserving_proto_field_name=True)
        log(entry)
        with STATE:
            scripts = APPEND_SCRIPT.get(append.seqno, [])
            script = scripts.pop(0) if scripts else {}
        if script.get("delay_ms"):
            time.sleep(script["delay_ms"] / 1000.0)
        self.send_response(script.get("status", 200))
        self.send_header("Content-Length", "0")
        self.end_headers()


def client_gone(sock):
    # An open stream gets no more bytes from the client; readable means it hung up.
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        return bool(readable) and sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def target_streams(cmd):
    with STATE:
        if cmd.get("all"):
            return [q for _, q in STREAMS]
        if cmd.get("request_id"):
            return [q for rid, q in STREAMS if rid == cmd["request_id"]]
        return [STREAMS[-1][1]] if STREAMS else []


def apply(cmd):
    kind = cmd.get("cmd")
    if kind == "reset":
        with STATE:
            RUNSSE_SCRIPT.clear()
            APPEND_SCRIPT.clear()
            for _, stream in STREAMS:
                stream.put(None)
    elif kind == "runsse":
        with STATE:
            RUNSSE_SCRIPT.append(cmd)
    elif kind == "append":
        with STATE:
            APPEND_SCRIPT.setdefault(cmd["seqno"], []).append(cmd)
    else:
        streams = target_streams(cmd)
        if not streams:
            log({"event": "no_stream", "cmd": kind})
        for stream in streams:
            if kind == "push":
                stream.put(b"".join(envelope(server_message(m)) for m in cmd["messages"]))
            elif kind == "raw":
                stream.put(bytes.fromhex(cmd["hex"]))
            elif kind == "end":
                trailer = {"error": {"code": "internal", "message": cmd["error"]}} if cmd.get("error") else {}
                stream.put(envelope(json.dumps(trailer).encode(), 2))
            elif kind == "close":
                stream.put(None)


account.mount(log)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if account.tls_path(sys.argv):
    account.tls_wrap(server, account.tls_path(sys.argv))
print(server.server_address[1], flush=True)
account.start_recorder()
threading.Thread(target=account.read_commands, args=(apply,), daemon=True).start()
server.serve_forever()
