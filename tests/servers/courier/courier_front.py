#!/usr/bin/python3
"""Courier IMAP for the mail tests: Courier's own imapd (unpacked by scripts/setup, run from there) serves
each session on a Maildir; this front gives it what Courier's login stack would: TLS on --port, the greeting,
CAPABILITY and LOGIN checked against --user and the password in COURIER_TEST_PASSWORD. After the login every
byte passes between the client and imapd unchanged.
"""
import argparse
import os
import socket
import ssl
import subprocess
import threading

CAPS = b"IMAP4rev1 UIDPLUS IDLE"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--root", required=True, help="the folder Courier's packages were unpacked into")
    ap.add_argument("--maildir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", default="tester")
    args = ap.parse_args()
    password = os.environ["COURIER_TEST_PASSWORD"].encode()
    root = args.root
    env = dict(os.environ)
    env.update(
        LD_LIBRARY_PATH=":".join(root + p for p in ("/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/lib/courier-authlib")),
        GAMIN_DEBUG_SERVER=root + "/usr/libexec/gam_server",
        AUTHENTICATED=args.user,
        IMAP_CAPABILITY=CAPS.decode(),
        IMAP_IDLE_TIMEOUT="60",
        HOME=os.path.dirname(args.maildir),
    )
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(8)

    def unquote(word):
        return word[1:-1].replace(b'\\"', b'"').replace(b"\\\\", b"\\") if word.startswith(b'"') else word

    def session(conn):
        try:
            tls = ctx.wrap_socket(conn, server_side=True)
            f = tls.makefile("rwb", buffering=0)
            f.write(b"* OK [CAPABILITY " + CAPS + b"] Courier-IMAP ready.\r\n")
            while True:
                line = f.readline()
                if not line:
                    return
                words = line.rstrip(b"\r\n").split(b" ")
                tag, verb = words[0], (words[1].upper() if len(words) > 1 else b"")
                if verb == b"CAPABILITY":
                    f.write(b"* CAPABILITY " + CAPS + b"\r\n" + tag + b" OK CAPABILITY completed\r\n")
                elif verb == b"LOGIN" and len(words) == 4:
                    if unquote(words[2]) == args.user.encode() and unquote(words[3]) == password:
                        break
                    f.write(tag + b" NO Login failed.\r\n")
                elif verb == b"LOGOUT":
                    f.write(b"* BYE Courier-IMAP server shutting down\r\n" + tag + b" OK LOGOUT completed\r\n")
                    return
                else:
                    f.write(tag + b" BAD Log in first.\r\n")
            imapd = subprocess.Popen([root + "/usr/bin/imapd", args.maildir], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            # imapd starts as if logged in already: its PREAUTH line stands for the LOGIN's answer.
            while True:
                first = imapd.stdout.readline()
                if not first or first.startswith(b"* PREAUTH"):
                    break
            f.write(tag + b" OK LOGIN Ok.\r\n")

            def to_imapd():
                try:
                    while True:
                        data = tls.recv(65536)
                        if not data:
                            break
                        imapd.stdin.write(data)
                        imapd.stdin.flush()
                except OSError:
                    pass
                try:
                    imapd.stdin.close()
                except OSError:
                    pass

            threading.Thread(target=to_imapd, daemon=True).start()
            while True:
                data = imapd.stdout.read1(65536)
                if not data:
                    break
                tls.sendall(data)
            imapd.wait()
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=session, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
