#!/ usr / bin / env python3
"""A control server (the web account service) for the tests and the demo: an http.server
on a loopback address, plain or TLS, that answers "<any path>/<action>.do?<query>" from a
table and keeps the raw bytes of every request.

The configuration (a JSON file, its path the only argument):
  address      the address to listen on ("127.0.0.1")
  port         the port (0: one the kernel picks)
  ready_file   written with the port once the server listens
  request_dir  request-N.bin receives the N-th request as it arrived (optional)
  tls          {"cert": path, "key": path} or absent for plain HTTP
  table        the answer table's file: read again whenever it changes
  state_file   the accounts as they stand, written after every change (optional)

The table (JSON):
  accounts     email -> {"password", "auth" ("Y"/"N"), "filteringlevel", "mac"}: the
               accounts the built-in answers work on
  answers      action -> list of answers: the N-th request of that action (counted since
               the table was read) gets answers[min(N, len - 1)], before any built-in one.
               The action "check" stands for a request that is not for an action (the
               reachability check). An answer is a text (a 200 reply with that body) or
                 {"status": 200, "body": text}   a reply with that status
                 {"raw": text}                   these bytes as they stand
                 {"close": true}                 the connection closed unanswered
                 "delay_ms": n                   in any of them: a pause first

Built-in answers (bodies are "<code>\\r\\n<payload>" or just "<code>"):
  reqConfirmMail  302 when the email has an account, 303 (with the account's email) when
                  another account has that mac, else the account is made (not verified): 200
  authorize       404 unknown email, 304 wrong password, 200
  getProperties   as authorize; 200 with {"email", "auth", "filteringlevel"}
  changePassword  as authorize; 320 for a new password under 4 characters; 200
  setFilteringLevel as authorize; 200
  confirmPass, confirmAuthUrl   404 unknown email, 200
  installReport   200
  other actions   HTTP 404; requests for no action: 200 "OK"
"""

import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recording_reader import RecordingReader  # noqa: E402


def answer_bytes(answer):
    if isinstance(answer, str):
        answer = {
    "body" : answer}
    if "raw" in answer:
        return answer["raw"].encode("utf-8")
    status = answer.get("status", 200)
    body = answer.get("body", "").encode("utf-8")
    reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("Status",))[0]
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/plain; charset=utf-8\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n")
    return head.encode("latin-1") + body


class Table:
    """The answer table and the accounts, read again when the file changes."""

    def __init__(self, path, state_file):
        self.path = path
        self.state_file = state_file
        self.lock = threading.Lock()
        self.stamp = None
        self.accounts = {}
        self.answers = {}
        self.counts = {}

    def refresh(self):
        if not self.path:
            return
        try:
            st = os.stat(self.path)
        except OSError:
            return
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp == self.stamp:
            return
        with open(self.path, encoding="utf-8") as f:
            table = json.load(f)
        self.stamp = stamp
        self.accounts = table.get("accounts", {})
        self.answers = table.get("answers", {})
        self.counts = {}

    def scripted(self, action):
        answers = self.answers.get(action)
        if not answers:
            return None
        number = self.counts.get(action, 0)
        self.counts[action] = number + 1
        return answers[min(number, len(answers) - 1)]

    def save(self):
        if not self.state_file:
            return
        with open(self.state_file + ".tmp", "w", encoding="utf-8") as f:
            json.dump(self.accounts, f, ensure_ascii=False, indent=1)
        os.replace(self.state_file + ".tmp", self.state_file)

    def builtin(self, action, q):
        email = q.get("email", "")
        account = self.accounts.get(email)

        def authorized():
            if account is None:
                return "404"
            if account.get("password") != q.get("password"):
                return "304"
            return None

        if action == "reqConfirmMail":
            if account is not None:
                return "302"
            mac = q.get("mac", "")
            for other, data in self.accounts.items():
                if mac and mac != "0-0-0-0-0-0" and data.get("mac") == mac:
                    return "303\r\n" + json.dumps({"account": other}, ensure_ascii=False)
            self.accounts[email] = {"password": q.get("password", ""), "auth": "N", "filteringlevel": 0, "mac": mac}
            self.save()
            return "200"
        if action in ("authorize", "getProperties", "changePassword", "setFilteringLevel"):
            refused = authorized()
            if refused:
                return refused
            if action == "getProperties":
                props = {
    "email" : email, "auth" : account.get("auth", "N"), "filteringlevel" : account.get("filteringlevel", 0)}
                return "200\r\n" + json.dumps(props, ensure_ascii=False)
            if action == "changePassword":
                new = q.get("newpassword", "")
                if len(new) < 4:
                    return "320"
                account["password"] = new
                self.save()
            if action == "setFilteringLevel":
                account["filteringlevel"] = int(q.get("filteringlevel", "0") or 0)
                self.save()
            return "200"
        if action in ("confirmPass", "confirmAuthUrl"):
            return "200" if account is not None else "404"
        if action == "installReport":
            return "200"
        return {"status": 404, "body": "no such action"}

    def answer(self, action, query):
        with self.lock:
            self.refresh()
            scripted = self.scripted(action or "check")
            if scripted is not None:
                return scripted
            if not action:
                return "OK"
            return self.builtin(action, query)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def serve(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            self.rfile.read(length)
        server = self.server
        with server.lock:
            number = server.count
            server.count += 1
        if server.config.get("request_dir"):
            path = os.path.join(server.config["request_dir"], f"request-{number}.bin")
            with open(path + ".tmp", "wb") as f:
                f.write(bytes(self.rfile.data))
            os.replace(path + ".tmp", path)
        url = urllib.parse.urlsplit(self.path)
        last = url.path.rsplit("/", 1)[-1]
        action = last[:-3] if last.endswith(".do") else ""
        query = {
k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        answer = server.table.answer(action, query)
        if isinstance(answer, dict) and answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        self.close_connection = True
        if isinstance(answer, dict) and answer.get("close"):
            return
        try:
            self.wfile.write(answer_bytes(answer))
        except OSError:
            pass  # the client gave up first

    do_GET = serve
    do_POST = serve

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up during the handshake, say


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    server = Server((config.get("address", "127.0.0.1"), config.get("port", 0)), Handler)
    server.config = config
    server.count = 0
    server.lock = threading.Lock()
    # Paths in the configuration are taken from the configuration's own folder.
    here = os.path.dirname(os.path.abspath(sys.argv[1]))
    table = config.get("table")
    server.table = Table(os.path.join(here, table) if table else None, config.get("state_file"))
    server.table.refresh()
    tls = config.get("tls")
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls["cert"], tls["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    ready = config["ready_file"]
    with open(ready + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(ready + ".tmp", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
