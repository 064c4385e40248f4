#!/usr/bin/env python3
"""The peer of bench_mcp_stdio: a minimal MCP client over standard input and output, in
Python's standard library, doing the same calls to the same server.

Usage: mcp_stdio_peer.py CALLS THREADS PROGRAM [ARGS...]
Prints "one <seconds>" and "threads <seconds>" for CALLS echo calls from one thread and
spread over THREADS threads (one connection, one request at a time, as a client must).
"""

import json
import subprocess
import sys
import threading
import time


class Client:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.next_id = 1
        self.lock = threading.Lock()

    def request(self, method, params):
        with self.lock:
            rid = self.next_id
            self.next_id += 1
            line = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params},
                              separators=(",", ":"))
            self.proc.stdin.write(line.encode() + b"\n")
            self.proc.stdin.flush()
            while True:
                raw = self.proc.stdout.readline()
                if not raw:
                    raise RuntimeError("server gone")
                try:
                    message = json.loads(raw)
                except ValueError:
                    continue
                if isinstance(message, dict) and "method" not in message and message.get("id") == rid:
                    if "error" in message:
                        raise RuntimeError(message["error"].get("message"))
                    return message.get("result", {})

    def notify(self, method):
        with self.lock:
            line = json.dumps({"jsonrpc": "2.0", "method": method, "params": {}})
            self.proc.stdin.write(line.encode() + b"\n")
            self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)


def echo(client, count, tag):
    for i in range(count):
        text = "%s-%d" % (tag, i)
        result = client.request("tools/call", {"name": "echo", "arguments": {"message": text}})
        if result["content"][0]["text"] != "Echo: " + text:
            raise RuntimeError("wrong echo")


def main():
    calls, threads = int(sys.argv[1]), int(sys.argv[2])
    client = Client(sys.argv[3:])
    client.request("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                  "clientInfo": {"name": "peer", "version": "1"}})
    client.notify("notifications/initialized")
    client.request("tools/list", {})

    start = time.perf_counter()
    echo(client, calls, "one")
    print("one %.6f" % (time.perf_counter() - start))

    workers = [threading.Thread(target=echo, args=(client, calls // threads, "t%d" % t))
               for t in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print("threads %.6f" % (time.perf_counter() - start))
    client.close()


if __name__ == "__main__":
    main()
