#!/usr/bin/python3
"""An FTP greeter for the FTPS failure tests: greets, then answers AUTH the way --auth says and closes.

  --auth refuse   answers "500 AUTH not understood" (as a server whose TLS a middlebox strips)
  --auth garbage  answers "234" and then sends plain text where the TLS handshake should be
"""
import argparse
import socket


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--auth", choices=["refuse", "garbage"], required=True)
    a = ap.parse_args()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(4)
    while True:
        c, _ = srv.accept()
        try:
            c.sendall(b"220 Scripted FTP\r\n")
            f = c.makefile("rb")
            for line in f:
                verb = line.split(b" ", 1)[0].strip().upper()
                if verb == b"AUTH" and a.auth == "garbage":
                    c.sendall(b"234 Go ahead\r\n")
                    c.sendall(b"220 this is not TLS at all\r\n" * 4)
                    break
                if verb == b"QUIT":
                    c.sendall(b"221 Bye\r\n")
                    break
                c.sendall(b"500 " + verb + b" not understood\r\n")
        except OSError:
            pass
        finally:
            c.close()


if __name__ == "__main__":
    main()
