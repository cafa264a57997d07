#!/usr/bin/env python3
"""A broker for the tests: an http.server on 127.0.0.1 that answers each POST with the
next reply of its configuration and keeps the raw bytes of every request.

The configuration (a JSON file, its path the only argument):
  ready_file   written with the port once the server listens
  request_dir  request-N.bin receives the N-th request as it arrived
  tls          {"cert": path, "key": path} or absent for plain HTTP
  replies      the N-th connection gets replies[N % len]; each reply has
                 mode        "http10" (Content-Length unless "no_length"), "chunked"
                             (HTTP/1.1), or "raw" (the bytes of "raw" as they stand)
                 status      the status number (200)
                 body        the body text
                 no_length   true: an HTTP/1.0 reply without Content-Length
                 chunk       the chunk size of a chunked reply (7)
                 trickle_ms  a pause after every byte of the reply (0)
                 hold_ms     how long the connection stays open after the reply (0)
Texts are Latin-1: each character is one byte.
"""

import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

from recording_reader import RecordingReader


def build_reply(reply):
    mode = reply.get("mode", "http10")
    if mode == "raw":
        return reply["raw"].encode("latin-1")
    status = reply.get("status", 200)
    body = reply.get("body", "").encode("latin-1")
    reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("Status",))[0]
    if mode == "chunked":
        size = reply.get("chunk", 7)
        head = f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
        out = bytearray(head.encode("latin-1"))
        for at in range(0, len(body), size):
            piece = body[at:at + size]
            out += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
        out += b"0\r\n\r\n"
        return bytes(out)
    head = f"HTTP/1.0 {status} {reason}\r\nContent-Type: text/plain\r\n"
    if not reply.get("no_length"):
        head += f"Content-Length: {len(body)}\r\n"
    return (head + "\r\n").encode("latin-1") + body


class Handler(http.server.BaseHTTPRequestHandler):
    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        server = self.server
        with server.lock:
            number = server.count
            server.count += 1
        with open(os.path.join(server.config["request_dir"], f"request-{number}.bin"), "wb") as f:
            f.write(bytes(self.rfile.data))
        replies = server.config["replies"]
        reply = replies[number % len(replies)]
        data = build_reply(reply)
        pause = reply.get("trickle_ms", 0) / 1000.0
        try:
            if pause > 0:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    time.sleep(pause)
            else:
                self.wfile.write(data)
            time.sleep(reply.get("hold_ms", 0) / 1000.0)
        except OSError:
            pass  # the client gave up first
        self.close_connection = True

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    server = Server(("127.0.0.1", 0), Handler)
    server.config = config
    server.count = 0
    server.lock = threading.Lock()
    tls = config.get("tls")
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls["cert"], tls["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    ready = config["ready_file"]
    with open(ready + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(ready + ".tmp", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
