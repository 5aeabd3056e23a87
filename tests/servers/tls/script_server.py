#!/usr/bin/python3
"""Scripted peer for the TLS stream tests: per connection, optionally TLS from the first byte, sends the bytes
of --payload, then either closes (--close) or echoes each line it receives back as "echo:<line>"."""
import argparse
import socket
import ssl


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--close", action="store_true")
    args = ap.parse_args()
    payload = open(args.payload, "rb").read()
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(4)
    while True:
        c, _ = srv.accept()
        try:
            s = ctx.wrap_socket(c, server_side=True) if args.tls else c
            s.sendall(payload)
            if not args.close:
                f = s.makefile("rb")
                for line in f:
                    s.sendall(b"echo:" + line)
            s.close()
        except (OSError, ssl.SSLError):
            pass
        finally:
            c.close()


if __name__ == "__main__":
    main()
