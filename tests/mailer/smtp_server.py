#!/usr/bin/python3
"""SMTP test peer on 127.0.0.1, built on aiosmtpd.

Records every byte each connection sent (after TLS, the plain text) and every message
it accepted as JSON lines in --record, prints "ready <port>" once listening, and runs
until killed. Options shape the server: TLS mode, the AUTH mechanisms, what EHLO lists
and how many lines it takes, a refused EHLO, dropped connections at MAIL FROM, an odd or
repeated LOGIN challenge, replies held back for a while.
"""
import argparse
import asyncio
import base64
import email
import email.header
import email.policy
import email.utils
import hashlib
import hmac
import json
import secrets
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING


def b64(data):
    return base64.b64encode(data).decode()


def decode(content):
    """Subject and sender as a mail reader shows them (Python's email package).

    The display name goes through the older decode_header: the newer address parser
    keeps the blanks between adjacent encoded words, which RFC 2047 6.2 drops.
    """
    try:
        msg = email.message_from_bytes(content, policy=email.policy.default)
        raw_from = email.message_from_bytes(content)["From"].replace("\r\n", "")
        name, address = email.utils.parseaddr(raw_from)
        name = str(email.header.make_header(email.header.decode_header(name)))
        return {"subject": str(msg["Subject"]), "from_name": name, "from_address": address}
    except Exception as e:  # a message the tests made odd on purpose
        return {"error": repr(e)}


class Recorder:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.next_conn = 0

    def event(self, **fields):
        self.file.write(json.dumps(fields) + "\n")
        self.file.flush()


class Handler:
    def __init__(self, args, recorder):
        self.args = args
        self.rec = recorder
        self.mail_count = 0

    async def pause(self, reply):
        await asyncio.sleep(self.args.delays.get(reply, 0))

    def check(self, login, password):
        return login == self.args.user.encode() and password == self.args.password.encode()

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        out = []
        for line in responses:
            if self.args.no_8bitmime and line[4:] == "8BITMIME":
                continue
            if line[4:].startswith("AUTH") and (self.args.ehlo_auth is not None
                                                or not self.args.mechanisms.split()):
                continue
            out.append(line)
        if self.args.ehlo_auth:
            out.insert(len(out) - 1, "250-AUTH " + self.args.ehlo_auth)
        if self.args.ehlo_lines:
            if self.args.ehlo_lines < len(out):
                raise ValueError("EHLO has %d lines already" % len(out))
            pad = ["250-X-PAD-%d" % i for i in range(self.args.ehlo_lines - len(out))]
            out[len(out) - 1:len(out) - 1] = pad
        return out

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        await self.pause("MAIL")
        self.mail_count += 1
        if self.mail_count <= self.args.drop_mail:
            server.transport.close()
            return "421 closing"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        await self.pause("RCPT")
        if address.startswith("refused"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.rec.event(event="message", conn=server.conn_id, decoded=decode(envelope.content),
                       tls=server.transport.get_extra_info("ssl_object") is not None,
                       auth=session.auth_data.login.decode() if session.authenticated
                       and isinstance(session.auth_data, LoginPassword) else None,
                       mail_from=envelope.mail_from, mail_options=envelope.mail_options,
                       rcpt_tos=envelope.rcpt_tos, content=b64(envelope.original_content))
        await self.pause("END")
        return "250 OK queued"

    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%s@localhost>" % secrets.token_hex(8)).encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.partition(b" ")
        want = hmac.new(self.args.password.encode(), challenge, hashlib.md5).hexdigest()
        ok = login == self.args.user.encode() and hmac.compare_digest(digest, want.encode())
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(login, b"") if ok else None)

    async def auth_LOGIN(self, server, args):
        for _ in range(self.args.login_rounds):
            login = await server.challenge_auth(self.args.login_challenge)
            if login is MISSING:
                return AuthResult(success=False, handled=True)
        password = await server.challenge_auth("Password:")
        if password is MISSING:
            return AuthResult(success=False, handled=True)
        ok = self.check(login, password)
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(login, password) if ok else None)

    async def auth_PLAIN(self, server, args):
        if len(args) > 1:
            raw = args[1].encode()
        else:
            raw = await server.challenge_auth("", encode_to_b64=False)
            if raw is MISSING:
                return AuthResult(success=False, handled=True)
        try:
            _, login, password = base64.b64decode(raw, validate=True).split(b"\0")
        except ValueError:
            return AuthResult(success=False, handled=False)
        ok = self.check(login, password)
        return AuthResult(success=ok, handled=False,
                          auth_data=LoginPassword(login, password) if ok else None)


class RecordingSMTP(SMTP):
    def __init__(self, handler, recorder, refuse_ehlo, **kwargs):
        super().__init__(handler, **kwargs)
        self.rec = recorder
        self.refuse_ehlo = refuse_ehlo
        self.conn_id = None

    def connection_made(self, transport):
        # Called again with the TLS transport after STARTTLS.
        tls = transport.get_extra_info("ssl_object") is not None
        if self.conn_id is None:
            self.conn_id = self.rec.next_conn
            self.rec.next_conn += 1
            self.rec.event(event="open", conn=self.conn_id, tls=tls)
        elif tls:
            self.rec.event(event="tls", conn=self.conn_id)
        super().connection_made(transport)

    def data_received(self, data):
        self.rec.event(event="bytes", conn=self.conn_id, data=b64(data))
        super().data_received(data)

    async def smtp_EHLO(self, arg):
        if self.refuse_ehlo:
            await self.push("502 5.5.2 EHLO not implemented")
            return
        await super().smtp_EHLO(arg)

    async def smtp_DATA(self, arg):
        await self.event_handler.pause("DATA")
        await super().smtp_DATA(arg)


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--record", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--mechanisms", default="PLAIN LOGIN CRAM-MD5",
                   help="mechanisms served (and listed), blank-separated; empty: no AUTH")
    p.add_argument("--ehlo-auth", default=None,
                   help="replaces what EHLO lists after AUTH; empty: no AUTH line")
    p.add_argument("--no-8bitmime", action="store_true")
    p.add_argument("--refuse-ehlo", action="store_true")
    p.add_argument("--ehlo-lines", type=int, default=0,
                   help="pads the EHLO reply with extensions of no meaning to this many lines")
    p.add_argument("--drop-mail", type=int, default=0,
                   help="close the connection on this many first MAIL FROM commands")
    p.add_argument("--login-challenge", default="Username:")
    p.add_argument("--login-rounds", type=int, default=1,
                   help="how many times LOGIN asks for the user name before the password")
    p.add_argument("--delay", action="append", default=[], metavar="REPLY=SECONDS",
                   help="hold back a reply: MAIL, RCPT, DATA (the 354) or END (the reply to "
                   "the final \".\"); repeatable")
    args = p.parse_args()
    args.delays = {}
    for d in args.delay:
        reply, _, seconds = d.partition("=")
        if reply not in ("MAIL", "RCPT", "DATA", "END"):
            p.error("--delay: unknown reply %r" % reply)
        args.delays[reply] = float(seconds)

    context = None
    if args.tls != "none":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    served = set(args.mechanisms.split())
    excluded = [m for m in ("PLAIN", "LOGIN", "CRAM-MD5") if m not in served]
    recorder = Recorder(args.record)
    handler = Handler(args, recorder)

    def factory():
        return RecordingSMTP(handler, recorder, args.refuse_ehlo,
                             hostname="peer.test",
                             tls_context=context if args.tls == "starttls" else None,
                             auth_require_tls=False,
                             auth_exclude_mechanism=excluded)

    loop = asyncio.new_event_loop()
    try:
        server = loop.run_until_complete(loop.create_server(
            factory, host="127.0.0.1", port=args.port,
            ssl=context if args.tls == "implicit" else None))
    except OSError as e:
        print("cannot listen: %s" % e, flush=True)
        sys.exit(2)
    print("ready %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
