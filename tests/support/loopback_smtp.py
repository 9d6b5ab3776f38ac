"""A loopback SMTP server for the mail tests: each message it takes is
written to a Maildir (given as the first argument) as it came, byte for
byte. A recipient whose address begins with "refused" is refused with 550.
With --login USER:PASSWORD it asks for that login; with --tls CERT KEY it
offers STARTTLS with that certificate and requires it. It prints the port it
listens on, then serves until its standard input closes."""
import asyncio
import logging
import ssl
import warnings
import os
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult


class Handler:
    def __init__(self, maildir):
        self.maildir = maildir
        self.count = 0
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(maildir, sub), exist_ok=True)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 <%s>: mailbox unavailable" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = "%d.%d_%d.loopback" % (time.time(), os.getpid(), self.count)
        tmp = os.path.join(self.maildir, "tmp", name)
        with open(tmp, "wb") as out:
            out.write(envelope.original_content)
        os.rename(tmp, os.path.join(self.maildir, "new", name))
        return "250 OK: queued"


def authenticator(expected):
    def check(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode() if isinstance(auth_data.login, bytes) else auth_data.login
        password = auth_data.password.decode() if isinstance(auth_data.password, bytes) else auth_data.password
        ok = (login + ":" + password) == expected
        return AuthResult(success=ok, handled=False)
    return check


async def main():
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    handler = Handler(sys.argv[1])
    options = {}
    args = sys.argv[2:]
    while args:
        if args[0] == "--login":
            options.update(authenticator=authenticator(args[1]), auth_require_tls=False, auth_required=True)
            args = args[2:]
        elif args[0] == "--tls":
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args[1], args[2])
            options.update(tls_context=context, require_starttls=True)
            args = args[3:]
        else:
            raise SystemExit("unknown argument " + args[0])
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, **options), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
