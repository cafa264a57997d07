#!/usr/bin/env python3
"""An https server for the updater's tests: update_server.py CERT KEY FOLDER READY_FILE.

  /files/NAME      the file with its Content-Length
  /nolength/NAME   the file without Content-Length, ended by the close
  /status/CODE     that status (204 without a body)
  /redirect/NAME   302 to /files/NAME
  /cut             the connection closes inside the header
  /short           announces 2000 bytes, sends 1000 and closes
  /stall           announces 100000 bytes, sends 1000 and then nothing
Each request line and its User-Agent go to FOLDER/requests.log.
"""
import http.server
import os
import socketserver
import ssl
import sys
import time

CERT, KEY, FOLDER, READY = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        self.request.settimeout(120)
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.request.close()
            raise
        super().setup()

    def log_message(self, *args):
        pass

    def send_bytes(self, status, body, length=True, extra=()):
        self.send_response(status)
        if length:
            self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("User-Agent")))
        parts = self.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        rest = parts[2] if len(parts) > 2 else ""
        if kind in ("files", "nolength"):
            try:
                with open(os.path.join(FOLDER, "files", os.path.basename(rest)), "rb") as f:
                    body = f.read()
            except OSError:
                return self.send_bytes(404, b"no such file")
            return self.send_bytes(200, body, length=(kind == "files"))
        if kind == "status":
            code = int(rest)
            return self.send_bytes(code, b"" if code == 204 else b"status body", length=(code != 204))
        if kind == "redirect":
            return self.send_bytes(302, b"", extra=[("Location", "/files/" + rest)])
        if kind == "cut":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Le")
            return
        if kind == "short":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + b"s" * 1000)
            return
        if kind == "stall":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"t" * 1000)
            self.wfile.flush()
            deadline = time.time() + 150
            while time.time() < deadline:
                try:
                    if self.request.recv(1) == b"":
                        return
                except (socket_timeout, OSError):
                    return
            return
        self.send_bytes(404, b"unknown")


socket_timeout = TimeoutError


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, address = super().get_request()
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = Server(("127.0.0.1", 0), Handler)
with open(READY + ".tmp", "w") as ready:
    ready.write(str(server.server_address[1]))
os.rename(READY + ".tmp", READY)
server.serve_forever()
