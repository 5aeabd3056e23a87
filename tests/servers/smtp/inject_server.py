#!/usr/bin/python3
"""A hostile STARTTLS server. --mode inject (the default): its "220" to STARTTLS is followed, in the same
packet, by forged plain-text lines that offer only CRAM-MD5. A client that uses bytes read before the
handshake sees those lines as its EHLO answer. After the handshake it behaves: EHLO offers AUTH PLAIN,
AUTH/NOOP/QUIT succeed. Other modes, as a network that removes STARTTLS or an odd server answers:
refuse (STARTTLS answered 454), plain (220, then plain text instead of a handshake), cram (after the
handshake only CRAM-MD5 is offered), drop-at-dot (after the handshake the message is read to its final dot
and the connection closed without a verdict).
Every command received is appended to --log (one per line, with the phase).
"""
import argparse
import socket
import ssl


def serve(conn, ctx, log, mode):
    f = conn.makefile("rwb", buffering=0)

    def send(s):
        f.write(s.encode())

    send("220 inject ESMTP\r\n")
    while True:
        line = f.readline()
        if not line:
            return
        cmd = line.decode().strip()
        log.write("plain " + cmd.split(" ")[0] + "\n")
        log.flush()
        verb = cmd.split(" ")[0].upper()
        if verb == "EHLO":
            send("250-inject\r\n250 STARTTLS\r\n")
        elif verb == "STARTTLS" and mode == "refuse":
            send("454 4.7.0 TLS not available due to local problem\r\n")
        elif verb == "STARTTLS" and mode == "plain":
            conn.sendall(b"220 2.0.0 Ready\r\n")
            conn.recv(4096)
            conn.sendall(b"250-relay.example\r\n250 AUTH PLAIN LOGIN\r\n")
            return
        elif verb == "STARTTLS":
            conn.sendall(b"220 2.0.0 Ready\r\n250-forged\r\n250 AUTH CRAM-MD5\r\n")
            break
        else:
            send("502 no\r\n")
    tls = ctx.wrap_socket(conn, server_side=True)
    f = tls.makefile("rwb", buffering=0)
    while True:
        line = f.readline()
        if not line:
            return
        cmd = line.decode().strip()
        log.write("tls " + cmd.split(" ")[0] + "\n")
        log.flush()
        verb = cmd.split(" ")[0].upper()
        if verb == "EHLO" and mode == "cram":
            f.write(b"250-inject\r\n250 AUTH CRAM-MD5\r\n")
        elif verb == "EHLO":
            f.write(b"250-inject\r\n250 AUTH PLAIN LOGIN\r\n")
        elif verb in ("MAIL", "RCPT"):
            f.write(b"250 OK\r\n")
        elif verb == "DATA":
            f.write(b"354 go ahead\r\n")
            while f.readline() not in (b".\r\n", b""):
                pass
            log.write("tls final-dot\n")
            log.flush()
            if mode == "drop-at-dot":
                return
            f.write(b"250 OK queued\r\n")
        elif verb == "AUTH":
            f.write(b"235 2.7.0 Authentication successful\r\n")
        elif verb == "NOOP":
            f.write(b"250 OK\r\n")
        elif verb == "QUIT":
            f.write(b"221 Bye\r\n")
            return
        else:
            f.write(b"502 no\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--mode", choices=["inject", "refuse", "plain", "cram", "drop-at-dot"], default="inject")
    args = ap.parse_args()
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(4)
    with open(args.log, "a") as log:
        while True:
            conn, _ = srv.accept()
            try:
                serve(conn, ctx, log, args.mode)
            except (OSError, ssl.SSLError):
                pass
            finally:
                conn.close()


if __name__ == "__main__":
    main()
