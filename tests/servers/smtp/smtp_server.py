#!/usr/bin/python3
"""SMTP server for the mail tests (aiosmtpd; run with /usr/bin/python3).

Records every accepted message as NNNN.eml (the data as received, dot-unstuffed) with NNNN.json (envelope)
in --outdir. The login password comes from the environment variable SMTP_TEST_PASSWORD.

Recipients steer refusals: refused@... is refused at RCPT (550), data-refused@... gets 554 after DATA,
data-later@... gets 451 after DATA, multiline@... gets a two-line 250 after DATA, blocked@... is refused at
RCPT (550) with a link that carries a token, as providers' unblock pages do.
"""
import argparse
import json
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--security", choices=["starttls", "tls", "none"], required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--user", default="photographer")
    ap.add_argument("--only-cram", action="store_true")
    ap.add_argument("--refuse-noop", action="store_true")
    ap.add_argument("--smtputf8", action="store_true")
    ap.add_argument("--size-limit", type=int, help="the largest message taken, offered as SIZE")
    args = ap.parse_args()
    password = os.environ.get("SMTP_TEST_PASSWORD", "").encode()
    counter = [0]
    lock = threading.Lock()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            if auth_data.login == args.user.encode() and auth_data.password == password:
                return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower().startswith("refused@"):
                return "550 5.1.1 No such user here"
            if address.lower().startswith("blocked@"):
                return "550 5.7.1 Sender blocked, see https://mail.test/unblock?token=UnblockT0ken42"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            rcpts = [r.lower() for r in envelope.rcpt_tos]
            if any(r.startswith("data-refused@") for r in rcpts):
                return "554 5.7.1 Message rejected as spam"
            if any(r.startswith("data-later@") for r in rcpts):
                return "451 4.3.0 Try again later"
            with lock:
                counter[0] += 1
                n = counter[0]
            base = os.path.join(args.outdir, "%04d" % n)
            meta = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "mail_options": envelope.mail_options,
                "tls": session.ssl is not None or args.security == "tls",
                "ehlo": session.host_name,
            }
            with open(base + ".json.tmp", "w") as f:
                json.dump(meta, f)
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content)
            os.rename(base + ".json.tmp", base + ".json")
            os.rename(base + ".eml.tmp", base + ".eml")
            if any(r.startswith("multiline@") for r in rcpts):
                return "250-2.0.0 Ok\r\n250 2.0.0 queued as M%04d" % n
            return "250 2.0.0 Ok: queued as Q%04d" % n

    handler = Handler()
    if args.refuse_noop:
        async def handle_NOOP(server, session, envelope, arg):
            return "502 5.5.1 NOOP not allowed"
        handler.handle_NOOP = handle_NOOP
    exclude = []
    if args.only_cram:
        async def auth_CRAM__MD5(server, args_):
            return AuthResult(success=False, handled=False)
        handler.auth_CRAM__MD5 = auth_CRAM__MD5
        exclude = ["PLAIN", "LOGIN"]

    ctx = None
    if args.security != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)

    kwargs = dict(
        hostname="127.0.0.1",
        port=args.port,
        authenticator=authenticator,
        auth_exclude_mechanism=exclude,
        enable_SMTPUTF8=args.smtputf8,
        ready_timeout=15,
    )
    if args.size_limit:
        kwargs.update(data_size_limit=args.size_limit)
    if args.security == "starttls":
        kwargs.update(tls_context=ctx, require_starttls=True, auth_require_tls=True)
    elif args.security == "tls":
        kwargs.update(ssl_context=ctx, auth_require_tls=False)
    else:
        kwargs.update(auth_require_tls=False)
    controller = Controller(handler, **kwargs)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
