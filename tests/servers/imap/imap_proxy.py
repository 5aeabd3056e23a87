#!/usr/bin/python3
"""IMAP proxy for the mail tests: TLS on --port in front of an IMAP server with implicit TLS on --upstream,
changing what passes to act as servers and networks of other kinds.

--strip-uidnext select|everywhere  SELECT answers without UIDNEXT (and, with everywhere, STATUS too)
--login-disabled                   LOGINDISABLED offered and LOGIN refused, as a server that takes only
                                   AUTHENTICATE; --no-sasl-ir also hides SASL-IR
--idle-limit S                     closes a connection after S seconds without a byte from the client
--session-limit S                  closes every connection S seconds after it opened
--bye                              says "* BYE" before closing for either limit
--silent-drop S                    after S seconds without a byte either way the connection dies without a
                                   word, as behind a router that forgets it: nothing passes any more and the
                                   client's side is never closed
--log FILE                         one line per connection: "open", "closed idle", "closed session",
                                   "dropped silent", "end"
"""
import argparse
import asyncio
import re
import ssl
import time

UIDNEXT_LINE = re.compile(rb"^\* OK \[UIDNEXT \d+\]")
STATUS_UIDNEXT = re.compile(rb"UIDNEXT \d+ ?")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--upstream", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--strip-uidnext", choices=["select", "everywhere"])
    ap.add_argument("--login-disabled", action="store_true")
    ap.add_argument("--no-sasl-ir", action="store_true")
    ap.add_argument("--idle-limit", type=float)
    ap.add_argument("--session-limit", type=float)
    ap.add_argument("--bye", action="store_true")
    ap.add_argument("--silent-drop", type=float)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()

    server_ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    server_ctx.load_cert_chain(args.cert, args.key)
    upstream_ctx = ssl.create_default_context()
    upstream_ctx.check_hostname = False
    upstream_ctx.verify_mode = ssl.CERT_NONE

    def log(text):
        with open(args.log, "a") as f:
            f.write(text + "\n")

    def rewrite(line):
        if args.strip_uidnext and UIDNEXT_LINE.match(line):
            return None
        if args.strip_uidnext == "everywhere" and line.startswith(b"* STATUS "):
            line = STATUS_UIDNEXT.sub(b"", line).replace(b" )", b")")
        if args.login_disabled and b"CAPABILITY" in line.upper():
            line = line.replace(b"IMAP4rev1", b"IMAP4rev1 LOGINDISABLED", 1)
            if args.no_sasl_ir:
                line = line.replace(b" SASL-IR", b"")
        return line

    async def handle(client_r, client_w):
        log("open")
        try:
            up_r, up_w = await asyncio.open_connection("127.0.0.1", args.upstream, ssl=upstream_ctx)
        except OSError:
            client_w.close()
            return
        opened = time.monotonic()
        last_client = [time.monotonic()]
        last_any = [time.monotonic()]
        dead = [False]
        done = asyncio.Event()

        async def from_client():
            while True:
                line = await client_r.readline()
                if not line:
                    break
                if dead[0]:
                    continue
                last_client[0] = last_any[0] = time.monotonic()
                words = line.split(None, 2)
                if args.login_disabled and len(words) >= 2 and words[1].upper() == b"LOGIN":
                    client_w.write(words[0] + b" NO [PRIVACYREQUIRED] LOGIN is disabled here.\r\n")
                    await client_w.drain()
                    continue
                up_w.write(line)
                await up_w.drain()
            done.set()

        async def from_server():
            while True:
                line = await up_r.readline()
                if not line:
                    break
                if dead[0]:
                    continue
                last_any[0] = time.monotonic()
                out = rewrite(line)
                if out is not None:
                    client_w.write(out)
                    await client_w.drain()
            done.set()

        async def limits():
            while not done.is_set():
                await asyncio.sleep(0.05)
                now = time.monotonic()
                why = None
                if args.idle_limit and now - last_client[0] > args.idle_limit:
                    why = "idle"
                if args.session_limit and now - opened > args.session_limit:
                    why = "session"
                if args.silent_drop and not dead[0] and now - last_any[0] > args.silent_drop:
                    log("dropped silent")
                    dead[0] = True
                    up_w.close()
                    continue
                if why:
                    log("closed " + why)
                    if args.bye:
                        client_w.write(b"* BYE Disconnected for inactivity.\r\n")
                        await client_w.drain()
                    done.set()

        tasks = [asyncio.ensure_future(t()) for t in (from_client, from_server, limits)]
        await done.wait()
        # A dead connection ends only when the client gives up on it.
        while dead[0] and not client_r.at_eof():
            try:
                if not await client_r.read(4096):
                    break
            except Exception:
                break
        for t in tasks:
            t.cancel()
        for w in (client_w, up_w):
            try:
                w.close()
            except Exception:
                pass
        log("end")

    async def run():
        srv = await asyncio.start_server(handle, "127.0.0.1", args.port, ssl=server_ctx)
        async with srv:
            await srv.serve_forever()

    asyncio.run(run())


if __name__ == "__main__":
    main()
