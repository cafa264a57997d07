#!/usr/bin/env python3
"""An https server that answers every GET with 302 to one address, and counts them:
redirect_server.py CERT KEY LOCATION READY_FILE (the port is written to READY_FILE)."""
import http.server
import os
import ssl
import sys

CERT, KEY, LOCATION, READY = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", LOCATION)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(READY + ".tmp", "w") as ready:
    ready.write(str(server.server_address[1]))
os.rename(READY + ".tmp", READY)
server.serve_forever()
