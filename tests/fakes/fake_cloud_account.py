#!/usr/bin/python3
"""Loopback stand-in for the cloud server's account routes.

Mounted by fake_cloud_server.py, or run alone:

  fake_cloud_account.py [--tls CA_PEM_PATH]

Alone it binds 127.0.0.1 port 0 and prints the port as its first line; with --tls it
serves https with a certificate of a fresh CA, whose PEM it writes to CA_PEM_PATH first.
Every request is logged as one JSON line on standard output with "route" (the path),
"method", "headers" (name-value pairs) and "body" (text). A second, plain-http listener
only records requests (as a redirect target); its port is logged once at start as
{"event": "recorder_port", "port": N}, and each request it gets as
{"event": "recorded", "recorded_route": path, "method": ..., "headers": ...}.

JSON commands on standard input, each acknowledged with {"event": "ack", "cmd": ...}:

  {"cmd": "reset"}                      drop the scripts, free stalled requests, fresh store
  {"cmd": "script", "route": "/api/v1/auth/me", "status": 401,
   "json": {...} | "body": "raw text", "retry_after": "30", "delay_ms": D,
   "stall": true, "redirect": "http://...", "redirect_status": 302,
   "hold": NAME, "store": true}
        answer the next request of that path this way (queued per path); "stall" accepts
        and never answers; "redirect" answers redirect_status (307 by default) to the URL;
        "hold" keeps the request until {"cmd": "release", "hold": NAME} (logging
        {"event": "held", "hold": NAME} when it arrives); "store" answers from the
        account store, as if unscripted, once held or delayed
  {"cmd": "release", "hold": NAME}      lets the request held under NAME go (now or later)
  {"cmd": "approve", "uuid": U, "challenge": C}
        the browser sign-in U is approved: its next poll gets tokens when the SHA-256 of
        the verifier it carries, in unpadded URL-safe Base64, equals C (else 400
        "invalid_verifier"); polls of sign-ins not approved answer 400 "pending"
  {"cmd": "account", "user": {...}, "preferences": {...}, "inbox": {...},
   "models": [...], "token_exp": seconds}
        replace parts of the account store

Without a script a route answers from the store: tokens are JWT-shaped (base64url JSON
with the chosen "exp", any signature), preference PATCH merges and echoes the whole set.
"""

import base64
import hashlib
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_LOCK = threading.Lock()
_OUT_LOCK = threading.Lock()
_SCRIPTS = {}
_APPROVALS = {}
_RELEASE = threading.Event()
_COUNTER = [0]
_HOLDS = {}


def _default_store():
    return {
        "user": {"id": 7, "email": "user@example.com", "full_name": "Test User", "is_active": True},
        "preferences": {},
        "inbox": {"items": [], "unread_count": 0},
        "models": [{"id": "vorlix-agent-2.5", "display_name": "Vorlix Agent", "description": "",
                    "byok_provider": ""}],
        "token_exp": 3600,
    }


_STORE = _default_store()


def _stdout_log(entry):
    with _OUT_LOCK:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()


log = _stdout_log


def mount(log_function):
    """Makes the account routes log through the host server's writer."""
    global log
    log = log_function


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def jwt(sub, exp_seconds):
    header = _b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    payload = _b64url(json.dumps({"sub": str(sub), "exp": int(time.time()) + exp_seconds}).encode())
    return header + "." + payload + "." + _b64url(b"signature")


def reset():
    global _STORE, _RELEASE
    with _LOCK:
        _SCRIPTS.clear()
        _APPROVALS.clear()
        _STORE = _default_store()
        _RELEASE.set()
        _RELEASE = threading.Event()
        for hold in _HOLDS.values():
            hold["cancelled"] = True
            hold["event"].set()
        _HOLDS.clear()


def _hold(name):
    """The gate of a hold name; caller holds _LOCK."""
    return _HOLDS.setdefault(name, {"event": threading.Event(), "cancelled": False})


def command(cmd):
    """Applies an account command; False when the command is not one of ours."""
    kind = cmd.get("cmd")
    if kind == "script":
        with _LOCK:
            _SCRIPTS.setdefault(cmd["route"], []).append(cmd)
        return True
    if kind == "approve":
        with _LOCK:
            _APPROVALS[cmd["uuid"]] = cmd["challenge"]
        return True
    if kind == "release":
        with _LOCK:
            _hold(cmd["hold"])["event"].set()
        return True
    if kind == "account":
        with _LOCK:
            for key in ("user", "preferences", "inbox", "models", "token_exp"):
                if key in cmd:
                    _STORE[key] = cmd[key]
        return True
    return False


def _tokens():
    with _LOCK:
        _COUNTER[0] += 1
        n = _COUNTER[0]
        user = dict(_STORE["user"])
        exp = _STORE["token_exp"]
    return {"access_token": jwt(user.get("id", 0), exp), "refresh_token": "refresh-%d" % n,
            "expires_in": exp, "token_type": "bearer", "user": user}


def _from_store(method, path, body):
    """(status, json or None) answered from the account store."""
    if method == "POST" and path == "/api/v1/auth/desktop/poll":
        try:
            sent = json.loads(body or b"{}")
        except ValueError:
            sent = {}
        with _LOCK:
            challenge = _APPROVALS.pop(sent.get("uuid"), None)
        if challenge is None:
            return 400, {"detail": {"code": "pending", "message": "Sign-in pending"}}
        digest = hashlib.sha256(str(sent.get("verifier", "")).encode("latin-1")).digest()
        if _b64url(digest) != challenge:
            return 400, {"detail": {"code": "invalid_verifier", "message": "Verifier does not match"}}
        return 200, _tokens()
    if method == "POST" and path == "/api/v1/auth/refresh":
        return 200, _tokens()
    if method == "POST" and path == "/api/v1/auth/logout":
        return 204, None
    with _LOCK:
        if method == "GET" and path == "/api/v1/auth/me":
            return 200, dict(_STORE["user"])
        if path == "/api/v1/account/preferences":
            if method == "GET":
                return 200, {"preferences": dict(_STORE["preferences"])}
            if method == "PATCH":
                try:
                    sent = json.loads(body or b"{}").get("preferences", {})
                except ValueError:
                    return 422, {"detail": [{"msg": "Invalid JSON body"}]}
                _STORE["preferences"].update(sent)
                return 200, {"preferences": dict(_STORE["preferences"])}
        if method == "GET" and path == "/health":
            return 200, {"status": "ok"}
        if method == "GET" and path == "/api/v1/notifications/inbox":
            return 200, _STORE["inbox"]
        if method == "POST" and path.startswith("/api/v1/notifications/") and path.endswith("/ack"):
            return 204, None
        if method == "GET" and path == "/api/v1/models":
            return 200, _STORE["models"]
    return 404, {"detail": "Not found"}


def _send(handler, status, data, extra_headers=()):
    handler.send_response(status)
    for name, value in extra_headers:
        handler.send_header(name, value)
    if data:
        handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    if data:
        handler.wfile.write(data)
    handler.wfile.flush()


def handle(handler, method):
    """Reads, logs and answers one account request."""
    length = int(handler.headers.get("Content-Length", "0") or 0)
    handle_read(handler, method, handler.rfile.read(length) if length else b"")


def handle_read(handler, method, body):
    """Logs and answers one account request whose body is already read."""
    path = handler.path.split("?", 1)[0]
    log({"route": handler.path, "method": method,
         "headers": [[k, v] for k, v in handler.headers.items()],
         "body": body.decode("utf-8", "replace")})
    with _LOCK:
        scripts = _SCRIPTS.get(path, [])
        script = scripts.pop(0) if scripts else None
        release = _RELEASE
    if script is None:
        status, payload = _from_store(method, path, body)
        _send(handler, status, b"" if payload is None else json.dumps(payload).encode())
        return
    if script.get("delay_ms"):
        time.sleep(script["delay_ms"] / 1000.0)
    if script.get("hold"):
        name = script["hold"]
        with _LOCK:
            gate = _hold(name)
        log({"event": "held", "hold": name, "held_route": path})
        gate["event"].wait(600)
        with _LOCK:
            if _HOLDS.get(name) is gate:
                del _HOLDS[name]
        if gate["cancelled"]:
            handler.close_connection = True
            return
    if script.get("store"):
        status, payload = _from_store(method, path, body)
        _send(handler, status, b"" if payload is None else json.dumps(payload).encode())
        return
    if script.get("stall"):
        # Accepted and never answered; a reset lets the thread go.
        release.wait(600)
        handler.close_connection = True
        return
    headers = []
    if "retry_after" in script:
        headers.append(("Retry-After", script["retry_after"]))
    if script.get("redirect"):
        headers.append(("Location", script["redirect"]))
        _send(handler, script.get("redirect_status", 307), b"", headers)
        return
    if "json" in script:
        data = json.dumps(script["json"]).encode()
    else:
        data = script.get("body", "").encode()
    _send(handler, script.get("status", 200), data, headers)


class AccountHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        handle(self, "GET")

    def do_POST(self):
        handle(self, "POST")

    def do_PATCH(self):
        handle(self, "PATCH")

    def do_PUT(self):
        handle(self, "PUT")

    def do_DELETE(self):
        handle(self, "DELETE")


class _RecorderHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            self.rfile.read(length)
        log({"event": "recorded", "recorded_route": self.path, "method": self.command,
             "headers": [[k, v] for k, v in self.headers.items()]})
        _send(self, 200, b"{}")

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = _record


def start_recorder():
    server = ThreadingHTTPServer(("127.0.0.1", 0), _RecorderHandler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    log({"event": "recorder_port", "port": server.server_address[1]})
    return server


def tls_wrap(server, ca_path):
    """Serves https with a certificate of a fresh CA whose PEM goes to ca_path."""
    import trustme
    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1", "localhost", "::1")
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    cert.configure_cert(context)
    ca.cert_pem.write_to_path(ca_path)
    server.socket = context.wrap_socket(server.socket, server_side=True)


def tls_path(argv):
    if "--tls" in argv:
        i = argv.index("--tls")
        if i + 1 < len(argv):
            return argv[i + 1]
    return None


def read_commands(apply_other=None):
    """The stdin command loop; commands that are not ours go to apply_other."""
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        kind = cmd.get("cmd")
        if kind == "reset":
            reset()
            if apply_other:
                apply_other(cmd)
        elif not command(cmd) and apply_other:
            apply_other(cmd)
        log({"event": "ack", "cmd": kind})
    os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), AccountHandler)
    server.daemon_threads = True
    ca = tls_path(sys.argv)
    if ca:
        tls_wrap(server, ca)
    print(server.server_address[1], flush=True)
    start_recorder()
    threading.Thread(target=read_commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
