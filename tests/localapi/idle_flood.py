#!/usr/bin/python3
"""Opens connections to a loopback port without a token and holds them, as another local
process could. Mode "half" sends the start of a request on each, "idle" sends nothing.
Prints "ready <opened>" when done, then holds the connections until stdin closes."""
import resource
import selectors
import socket
import sys
import time

port, count, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
held = []
pending = selectors.DefaultSelector()
for _ in range(count):
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    pending.register(s, selectors.EVENT_WRITE)
deadline = time.monotonic() + 60
while pending.get_map() and time.monotonic() < deadline:
    for key, _ in pending.select(timeout=1):
        s = key.fileobj
        pending.unregister(s)
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            s.close()
            continue
        if mode == "half":
            try:
                s.send(b"GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            except OSError:
                pass
        held.append(s)
print("ready", len(held), flush=True)
sys.stdin.read()
