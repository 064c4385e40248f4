#!/usr/bin/python3
"""A host's WebSocket event stream, written with the standard library only.

Listens on 127.0.0.1 (port 0 unless given) and prints one JSON object per line on standard
output: first {"port": N}, then what happens:
  {"event": "request", "conn": n, "lines": [...], "problems": [...]}  an opening request
  {"event": "frame", "conn": n, "opcode": k, "payload": "...", "masked": true}  a client frame
  {"event": "closed", "conn": n}                                  the client hung up
A client's ping is answered with a pong carrying its payload.
Commands, one per line on standard input (they act on the newest connection):
  accept good | accept bad | accept 403   how later upgrades are answered (default good)
  send TEXT            one text frame
  split TEXT           one text frame written in two pieces, 50 ms apart
  two TEXT1 TAB TEXT2  two text frames in one write
  ping TEXT            a ping frame
  close                a close frame
  drop                 hang up the newest connection
  stop-listening       refuse every later connection
  flood pings|events SECONDS   never read the newest connection again and send it ping
                       frames (or small event frames) as fast as it takes them, until it
                       hangs up or the time is over; then
                       {"event": "flood", "kind": ..., "bytes": n, "reason": "reset"|"time"}
  quit
Every line read is acknowledged with {"event": "ack", "command": "..."}.
"""

import base64
import hashlib
import json
import os
import select
import selectors
import socket
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def check_request(lines):
    problems = []
    expect_order = ["host", "upgrade", "connection", "sec-websocket-version", "sec-websocket-key"]
    names = [line.split(":", 1)[0].strip().lower() for line in lines[1:]]
    if not lines or not lines[0].startswith("GET /v1/events?after=") or not lines[0].endswith(" HTTP/1.1"):
        problems.append("request line")
    if names[:5] != expect_order:
        problems.append("header order")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if headers.get("upgrade") != "websocket":
        problems.append("upgrade")
    if headers.get("connection") != "Upgrade":
        problems.append("connection")
    if headers.get("sec-websocket-version") != "13":
        problems.append("version")
    key = headers.get("sec-websocket-key", "")
    try:
        if len(key) != 24 or len(base64.b64decode(key, validate=True)) != 16:
            problems.append("key")
    except ValueError:
        problems.append("key")
    return problems, key


class Conn:
    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.buffer = b""
        self.upgraded = False


def flood(c, kind, seconds, sel):
    """Writes frames to c without reading it, for at most `seconds`."""
    sel.unregister(c.sock)
    c.sock.setblocking(False)
    end = time.monotonic() + seconds
    sent = 0
    seq = 0
    pending = b""
    reason = "time"
    while time.monotonic() < end:
        if not pending:
            if kind == "pings":
                pending = frame(9, b"p" * 100) * 500
            else:
                parts = []
                for _ in range(200):
                    seq += 1
                    event = {"seq": seq, "type": "terminal.output", "task_id": "t",
                             "payload": {"data": "x"}}
                    parts.append(frame(1, json.dumps(event).encode()))
                pending = b"".join(parts)
        try:
            _, writable, _ = select.select([], [c.sock], [], 0.2)
            if writable:
                n = c.sock.send(pending)
                pending = pending[n:]
                sent += n
        except BlockingIOError:
            continue
        except OSError:
            reason = "reset"
            break
    c.sock.close()
    c.sock = None
    return {"event": "flood", "kind": kind, "bytes": sent, "reason": reason}


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    listener.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ, "listen")
    sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
    say({"port": listener.getsockname()[1]})

    accept_mode = "good"
    conns = []
    count = 0
    stdin_buffer = b""
    deadline = time.monotonic() + 120  # never outlives a stuck test

    def newest():
        live = [c for c in conns if c.sock is not None]
        return live[-1] if live else None

    def close_conn(c):
        if c.sock is None:
            return
        sel.unregister(c.sock)
        c.sock.close()
        c.sock = None
        say({"event": "closed", "conn": c.number})

    while time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.5):
            if key.data == "listen":
                if listener is None:
                    continue
                sock, _ = listener.accept()
                count += 1
                c = Conn(count, sock)
                conns.append(c)
                sel.register(sock, selectors.EVENT_READ, c)
            elif key.data == "stdin":
                chunk = os.read(sys.stdin.fileno(), 65536)
                if not chunk:
                    return
                stdin_buffer += chunk
                while b"\n" in stdin_buffer:
                    raw, stdin_buffer = stdin_buffer.split(b"\n", 1)
                    line = raw.decode("utf-8")
                    command, _, arg = line.partition(" ")
                    c = newest()
                    if command == "accept":
                        accept_mode = arg
                    elif command == "send" and c:
                        c.sock.sendall(frame(1, arg.encode()))
                    elif command == "split" and c:
                        data = frame(1, arg.encode())
                        c.sock.sendall(data[:3])
                        time.sleep(0.05)
                        c.sock.sendall(data[3:])
                    elif command == "two" and c:
                        first, _, second = arg.partition("\t")
                        c.sock.sendall(frame(1, first.encode()) + frame(1, second.encode()))
                    elif command == "ping" and c:
                        c.sock.sendall(frame(9, arg.encode()))
                    elif command == "close" and c:
                        c.sock.sendall(frame(8, b""))
                    elif command == "drop" and c:
                        close_conn(c)
                    elif command == "stop-listening" and listener is not None:
                        sel.unregister(listener)
                        listener.close()
                        listener = None
                    elif command == "flood" and c:
                        kind, _, seconds = arg.partition(" ")
                        say(flood(c, kind, float(seconds), sel))
                    elif command == "quit":
                        return
                    say({"event": "ack", "command": command})
            else:
                c = key.data
                data = c.sock.recv(65536)
                if not data:
                    close_conn(c)
                    continue
                c.buffer += data
                if not c.upgraded:
                    if b"\r\n\r\n" not in c.buffer:
                        continue
                    head, c.buffer = c.buffer.split(b"\r\n\r\n", 1)
                    lines = head.decode("utf-8").split("\r\n")
                    problems, wskey = check_request(lines)
                    say({"event": "request", "conn": c.number, "lines": lines, "problems": problems})
                    if accept_mode == "403":
                        c.sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                        continue
                    digest = hashlib.sha1(wskey.encode() + GUID).digest()
                    accept = base64.b64encode(digest).decode()
                    if accept_mode == "bad":
                        accept = base64.b64encode(hashlib.sha1(b"wrong").digest()).decode()
                    c.sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept
                                    + "\r\n\r\n").encode())
                    c.upgraded = True
                while len(c.buffer) >= 2:
                    b0, b1 = c.buffer[0], c.buffer[1]
                    n = b1 & 0x7F
                    at = 2
                    if n == 126:
                        if len(c.buffer) < 4:
                            break
                        n = struct.unpack(">H", c.buffer[2:4])[0]
                        at = 4
                    elif n == 127:
                        if len(c.buffer) < 10:
                            break
                        n = struct.unpack(">Q", c.buffer[2:10])[0]
                        at = 10
                    masked = bool(b1 & 0x80)
                    mask = b""
                    if masked:
                        if len(c.buffer) < at + 4:
                            break
                        mask = c.buffer[at:at + 4]
                        at += 4
                    if len(c.buffer) < at + n:
                        break
                    payload = c.buffer[at:at + n]
                    if masked:
                        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
                    c.buffer = c.buffer[at + n:]
                    say({"event": "frame", "conn": c.number, "opcode": b0 & 0x0F,
                         "payload": payload.decode("utf-8", "replace"), "masked": masked})
                    if b0 & 0x0F == 9:
                        c.sock.sendall(frame(10, payload))


if __name__ == "__main__":
    main()
