#!/usr/bin/env python3
"""A web server for the HTTP client tests: Python's http.server on a loopback address.

GET serves the files of a folder (http.server's own replies: HTTP/1.0, Content-Length,
404 with its error page). POST answers 200 with a text that describes the request body:
  length=N
  md5=HEX
  content-type=VALUE (or "none")
Every request's bytes are kept as they arrived, in request-N.bin.

Arguments: the folder to serve, the folder for the requests, the ready file (written
with the port once the server listens), the address to bind.
"""

import hashlib
import http.server
import os
import socketserver
import sys
import threading

from recording_reader import RecordingReader


class Handler(http.server.SimpleHTTPRequestHandler):
    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def record(self):
        server = self.server
        with server.lock:
            number = server.count
            server.count += 1
        path = os.path.join(server.request_dir, f"request-{number}.bin")
        with open(path + ".tmp", "wb") as f:
            f.write(bytes(self.rfile.data))
        os.rename(path + ".tmp", path)

    def do_GET(self):
        self.record()
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record()
        text = (f"length={len(body)}\nmd5={hashlib.md5(body).hexdigest()}\n"
                f"content-type={self.headers.get('Content-Type', 'none')}\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    folder, request_dir, ready, address = sys.argv[1:5]
    handler = lambda *args: Handler(*args, directory=folder)
    server = Server((address, 0), handler)
    server.request_dir = request_dir
    server.count = 0
    server.lock = threading.Lock()
    with open(ready + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(ready + ".tmp", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
