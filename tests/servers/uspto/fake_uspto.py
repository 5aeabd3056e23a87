#!/usr/bin/python3
"""A stand-in for the USPTO Open Data API's daily trademark files, on 127.0.0.1 only.

Serves <root>/apc<day>.zip at the API's path when the request carries the expected x-api-key
(taken from the FAKE_USPTO_KEY environment variable, never from a file). <root>/answers.json may map a
day to a status number, to {"redirect": address}, or to "stall" (answers after 5 s). Each request is logged as one line:
"<path> key=<ok|missing|wrong> agent=<user agent>" — the key itself is never written anywhere.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import time

PREFIX = "/api/v1/datasets/products/files/TRTDXFAP/apc"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    expected = os.environ.get("FAKE_USPTO_KEY", "")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def note(self):
            got = self.headers.get("x-api-key")
            state = "missing" if got is None else ("ok" if got == expected else "wrong")
            with open(args.log, "a") as f:
                f.write(f"{self.path} key={state} agent={self.headers.get('User-Agent')}\n")
            return state

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            state = self.note()
            if self.path.startswith("/files/"):
                return self.serve(self.path[len("/files/"):])
            if not (self.path.startswith(PREFIX) and self.path.endswith(".zip")):
                return self.answer(404)
            if state != "ok":
                return self.answer(401, b'{"message":"Unauthorized"}')
            day = self.path[len(PREFIX):-len(".zip")]
            answers = {}
            try:
                with open(os.path.join(args.root, "answers.json")) as f:
                    answers = json.load(f)
            except FileNotFoundError:
                pass
            a = answers.get(day)
            if a == "stall":
                time.sleep(5)
            if isinstance(a, int):
                return self.answer(a, b"{}")
            if isinstance(a, dict) and "redirect" in a:
                return self.answer(302, b"", [("Location", a["redirect"])])
            return self.serve(f"apc{day}.zip")

        def serve(self, name):
            if "/" in name or name.startswith("."):
                return self.answer(404)
            try:
                with open(os.path.join(args.root, name), "rb") as f:
                    body = f.read()
            except FileNotFoundError:
                return self.answer(404)
            self.answer(200, body, [("Content-Type", "application/zip")])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
