#!/usr/bin/python3
"""Loopback HTTP(S) server for the HTTP bridge's tests and benchmark.

  /status/<code>         answers that status with a short body
  /headers               answers the request's method, path, headers and body as JSON
  /redirect?to=<url>&code=<n>   redirects there (302 unless told)
  /bytes?n=<count>&cut=<at>  answers count bytes of a fixed pattern (byte i is i % 251); with cut, the
                         connection closes after that many, short of the length it announced
  /drip                  sends headers and a first piece, then a piece a second until the client leaves
  /hang                  answers nothing for a minute
"""
import argparse
import json
import ssl
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(i % 251 for i in range(251 * 1024))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send(self, code, data=b"", ctype="text/plain", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        received = self.body()
        if url.path.startswith("/status/"):
            code = int(url.path.split("/")[2])
            self.send(code, b"status %d" % code, extra=[("X-Test", "one"), ("X-Test", "two")])
        elif url.path == "/headers":
            info = {"method": self.command, "path": self.path, "host": self.headers.get("Host"),
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": received.decode("utf-8", "replace")}
            self.send(200, json.dumps(info).encode(), "application/json")
        elif url.path == "/redirect":
            self.send(int(q.get("code", "302")), b"", extra=[("Location", q["to"])])
        elif url.path == "/bytes":
            n = int(q.get("n", "0"))
            stop = min(n, int(q.get("cut", n)))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            while sent < stop:
                piece = PATTERN[: min(len(PATTERN), stop - sent)]
                self.wfile.write(piece)
                sent += len(piece)
            if stop < n:
                self.wfile.flush()
                self.close_connection = True
        elif url.path == "/drip":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            try:
                for _ in range(60):
                    self.wfile.write(b"drop ")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
        elif url.path == "/hang":
            time.sleep(60)
            self.close_connection = True
        else:
            self.send(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args()
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
