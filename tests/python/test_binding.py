"""The Python binding over the shared library: signing checked by xmlsec1, a
SOAP envelope, failures raising with the library's message (each status its
own exception), arguments of the wrong kind refused before anything reaches
the library, a web-service bridge written in Python, and a context closed
while other threads use it. Its own test PKI, made with the openssl tool; the
certificate files by makecert."""

import copy
import ctypes
import datetime
import decimal
import gc
import http.server
import os
import pickle
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import xcrypto

CFE = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<EnvioCFE><CFE version="1.0"><eTck><Encabezado><IdDoc>'
       b"<TipoCFE>101</TipoCFE>\n<Serie>A</Serie>\n<Nro>7</Nro>\n</IdDoc><Emisor><RUCEmisor>219999990016"
       b"</RUCEmisor><RznSoc>Empresa \xd1and\xfa</RznSoc></Emisor></Encabezado></eTck></CFE></EnvioCFE>")


# One answer of the consultation service for every query: each takes its own element.
ANSWER = (b"<Rucemisoresmail><MAIL>a@b.uy</MAIL><FECHA_INICIO>2013-05-20</FECHA_INICIO></Rucemisoresmail>"
          b"<Ackconsultaestadocfe>e</Ackconsultaestadocfe><Ackconsultaenvioscfe>v</Ackconsultaenvioscfe>"
          b"<Ackconsultaenviosreporte>r</Ackconsultaenviosreporte><Ackrepdiario>d</Ackrepdiario>"
          b"<Ackconsultaecferecibidos>c</Ackconsultaecferecibidos>")


class Consultation(http.server.BaseHTTPRequestHandler):
    bodies = []  # the request bodies, in order

    def do_POST(self):
        self.bodies.append(self.rfile.read(int(self.headers["Content-Length"])))
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(ANSWER)))
        self.end_headers()
        self.wfile.write(ANSWER)

    def log_message(self, *_):
        pass


class HeldConsultation(Consultation):
    """Answers once the test lets it: `arrived` is set when a request is in, the
    answer waits for `release`."""
    arrived = threading.Event()
    release = threading.Event()

    def do_POST(self):
        self.arrived.set()
        self.release.wait(60)
        super().do_POST()


def serve(handler):
    """A loopback HTTP server on a free port with the handler, serving on a thread; gives it."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_until(condition, what):
    """Waits (at most a minute) until condition() holds; fails the test when it never does."""
    for _ in range(60000):
        if condition():
            return
        time.sleep(0.001)
    raise AssertionError("never happened: " + what)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def header_version(header, prefix):
    """The (major, minor) of a C header's PREFIX_MAJOR and PREFIX_MINOR macros."""
    with open(os.path.join(SOURCE_ROOT, header), encoding="utf-8") as f:
        text = f.read()
    return tuple(int(re.search(r"^#define %s_%s (\d+)$" % (prefix, part), text, re.M).group(1))
                 for part in ("MAJOR", "MINOR"))


def declared_versions(header):
    """{function: (major, minor)} of each exported function of a C header, read from the
    "Since M.N." of the comment nearest above it (its own, or its group's)."""
    with open(os.path.join(SOURCE_ROOT, header), encoding="utf-8") as f:
        lines = f.read().split("\n")
    found, comment = {}, None
    for k, line in enumerate(lines):
        if line.startswith("/*"):
            end = k
            while "*/" not in lines[end]:
                end += 1
            comment = " ".join(re.sub(r"^\s*(/\*|\*/|\*)?\s*", "", text) for text in lines[k:end + 1])
        elif not line.strip():
            comment = None
        name = re.match(r"XCRYPTO_EXPORT\b[^(]*\b(\w+)\(", line)
        if name:
            since = re.search(r"Since (\d+)\.(\d+)\.", comment or "")
            found[name.group(1)] = (int(since.group(1)), int(since.group(2))) if since else None
    return found


class HeaderTest(unittest.TestCase):
    """The module speaks the C APIs of the headers beside it, which name each function's version."""

    def test_abi_constants_are_the_headers(self):
        # A header's version bumped without the module's, or the module's without the header's, fails here.
        self.assertEqual((xcrypto._ABI_MAJOR, xcrypto._ABI_MINOR), header_version("xcrypto_c.h", "XCRYPTO_C_ABI"))
        self.assertEqual((xcrypto._OUTBOX_ABI_MAJOR, xcrypto._OUTBOX_ABI_MINOR),
                         header_version("xcrypto_outbox.h", "XCRYPTO_OUTBOX_ABI"))

    def test_each_function_names_its_version(self):
        for header, prefix, least in (("xcrypto_c.h", "XCRYPTO_C_ABI", 59), ("xcrypto_outbox.h", "XCRYPTO_OUTBOX_ABI", 13)):
            with self.subTest(header=header):
                versions = declared_versions(header)
                self.assertGreaterEqual(len(versions), least, "the functions of %s" % header)
                self.assertEqual([name for name, since in versions.items() if since is None], [],
                                 "functions of %s without Since M.N." % header)
                # The newest is the header's version: a minor version brought something, and names it.
                current = header_version(header, prefix)
                self.assertEqual(max(versions.values()), current)
                self.assertTrue(all(since[0] == current[0] for since in versions.values()))
        self.assertEqual(declared_versions("xcrypto_c.h")["xcrypto_sign_encoded"], (2, 3))
        self.assertEqual(declared_versions("xcrypto_c.h")["xcrypto_open"], (2, 0))
        self.assertEqual(declared_versions("xcrypto_outbox.h")["xcrypto_outbox_requeue"], (1, 1))


def has_aiosmtpd():
    try:
        import aiosmtpd  # noqa: F401
        return True
    except ImportError:
        return False


@unittest.skipUnless(has_aiosmtpd(), "python3-aiosmtpd is not installed")
class MailTest(unittest.TestCase):
    """A file sent over SMTP to the tests' loopback server reads back from its Maildir, once."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="xcpython-mail-")
        self.maildir = os.path.join(self.dir.name, "maildir")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "loopback_smtp.py")
        self.server = subprocess.Popen([sys.executable, script, self.maildir], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)
        port = int(self.server.stdout.readline())
        xcrypto.set_setting("smtpUrl", "smtp://127.0.0.1:%d" % port)
        xcrypto.set_setting("mailFrom", "fe@proveedor.com.uy")
        xcrypto.set_setting("smtpTls", "none")

    def tearDown(self):
        self.server.stdin.close()
        self.server.wait(timeout=30)
        self.server.stdout.close()
        for name in ("smtpUrl", "mailFrom"):
            xcrypto.set_setting(name, "")
        xcrypto.set_setting("smtpTls", "required")
        self.dir.cleanup()

    def test_sent_read_and_marked_once(self):
        envelope = b"<?xml version=\"1.0\"?>\r\n<EnvioCFE_entreEmpresas>\xc3\xb1\n.\n</EnvioCFE_entreEmpresas>"
        self.assertEqual(xcrypto.mail_send("recepcion@comprador.com.uy", "Sob_1.xml", envelope), 250)
        messages = xcrypto.mail_read(self.maildir)
        self.assertEqual(len(messages), 1)
        self.assertEqual(messages[0]["from"], "fe@proveedor.com.uy")
        self.assertEqual(messages[0]["error"], "")
        self.assertEqual([(a["name"], a["content"]) for a in messages[0]["attachments"]], [("Sob_1.xml", envelope)])
        xcrypto.mail_mark_read(messages[0]["path"])
        self.assertEqual(xcrypto.mail_read(self.maildir), [])
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.mail_mark_read(messages[0]["path"])

    def test_a_refusal_and_what_cannot_leave_raise(self):
        with self.assertRaisesRegex(xcrypto.XcryptoError, "550"):
            xcrypto.mail_send(["a@b.uy", "refused@comprador.com.uy"], "Sob_1.xml", b"<a/>")
        with self.assertRaises(xcrypto.ArgumentError):
            xcrypto.mail_send([], "Sob_1.xml", b"<a/>")
        with self.assertRaisesRegex(xcrypto.XcryptoError, "line break"):
            xcrypto.mail_send("a@b.uy", "Sob_1.xml", b"<a/>", subject="x\r\nBcc: c@d.uy")
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.mail_read(os.path.join(self.dir.name, "none"))


class BindingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="xcpython-")
        cls.old_cwd = os.getcwd()
        os.chdir(cls.dir.name)
        cls.password = "py-%d" % os.getpid()
        os.environ["XCRYPTO_TEST_PASSWORD"] = cls.password
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", "2", "-subj", "/C=UY/O=Autoridad de Prueba/CN=CA DE PRUEBA")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "empresa.key", "-out", "empresa.csr",
                "-subj", "/C=UY/O=Empresa de Prueba/serialNumber=RUC219999990016/CN=PRUEBA")
        openssl("x509", "-req", "-in", "empresa.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-out", "empresa.crt")
        openssl("pkcs12", "-export", "-in", "empresa.crt", "-inkey", "empresa.key", "-out", "empresa.pfx",
                "-passout", "env:XCRYPTO_TEST_PASSWORD")
        xcrypto.makecert("empresa", cls.password)
        cls.messages = []
        xcrypto.set_message_sink(cls.messages.append)

    @classmethod
    def tearDownClass(cls):
        xcrypto.set_message_sink(None)
        os.chdir(cls.old_cwd)
        cls.dir.cleanup()

    def test_library(self):
        self.assertRegex(xcrypto.version(), r"^\d+\.\d+\.\d+$")
        self.assertEqual(xcrypto.__version__, xcrypto.version())
        self.assertEqual(xcrypto.abi_version() // 1000, 2)
        self.assertGreaterEqual(xcrypto.abi_version() % 1000, 2)
        major, minor, patch = xcrypto.library_version()
        self.assertEqual("%d.%d.%d" % (major, minor, patch), xcrypto.version())
        self.assertTrue(xcrypto.library_compatible(major, minor))
        self.assertTrue(xcrypto.library_compatible(major, 0))
        self.assertFalse(xcrypto.library_compatible(major, minor + 1))
        self.assertFalse(xcrypto.library_compatible(major + 1, 0))
        self.assertFalse(xcrypto.library_compatible(major - 1, minor))
        self.assertEqual(xcrypto.strerror(0), "ok")
        self.assertEqual(xcrypto.strerror(-12345), "unknown status")
        self.assertNotEqual(xcrypto.strerror(-6), xcrypto.strerror(-12345))

    def test_typed_and_documented(self):
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(xcrypto.__file__), "py.typed")))
        for name in xcrypto.__all__:
            value = getattr(xcrypto, name)
            if callable(value) and not isinstance(value, type):
                with self.subTest(name):
                    self.assertTrue(value.__doc__)
                    self.assertIn("return", value.__annotations__)
        for name, value in vars(xcrypto.Context).items():
            if isinstance(value, property) or (callable(value) and not name.startswith("_")):
                with self.subTest(name):
                    self.assertTrue(value.__doc__, name)

    def test_import_leaves_the_message_sinks_alone(self):
        # A fresh interpreter: the message of a failed open goes to standard
        # error, as the library does by default, until a sink is set.
        script = ("import xcrypto, sys\n"
                  "try:\n    xcrypto.Context('empresa.pem', 'not the password')\n"
                  "except xcrypto.XcryptoError:\n    pass\n"
                  "seen = []\nxcrypto.set_message_sink(seen.append)\n"
                  "try:\n    xcrypto.Context('empresa.pem', 'not the password')\n"
                  "except xcrypto.XcryptoError:\n    pass\n"
                  "sys.stderr.flush()\nprint(len(seen), type(seen[0]).__name__)\n")
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, errors="replace")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("contrase", run.stderr)  # the first open's, by the library's default sink
        self.assertRegex(run.stdout.strip(), r"^[1-9][0-9]* str$")  # the second's, by the handler

    def test_settings_by_the_documented_names(self):
        # Every setting of the table in docs/settings.md: a text one is set by
        # its variable's name, a number is refused as read from the environment.
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "settings.md")
        with open(page, encoding="utf-8") as f:
            table = f.read().split("\n## The settings\n", 1)[1].split("\n## ", 1)[0]
        names = re.findall(r"^\| [^|]+ \| `(XCRYPTO_[A-Z_]+)` \|", table, re.M)
        self.assertGreater(len(names), 15)
        # The table and the module know the same settings.
        self.assertEqual(sorted(names), sorted(list(xcrypto._SETTINGS) + list(xcrypto._ENVIRONMENT_ONLY)))
        script = ("import sys, xcrypto\n"
                  "for name in sys.argv[1:]:\n"
                  "    value = {'XCRYPTO_SIGNATURE_ALGORITHM': 'rsa-sha256', 'XCRYPTO_SMTP_TLS': 'try'}.get(name, 'https://127.0.0.1:1/x')\n"
                  "    try:\n        xcrypto.set_setting(name, value)\n        print(name, 'set')\n"
                  "    except xcrypto.XcryptoError as e:\n        print(name, 'environment only' if 'environment' in str(e) else e)\n")
        run = subprocess.run([sys.executable, "-c", script, *names], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        numbers = {"XCRYPTO_PIXELS_PER_INCH", "XCRYPTO_CONNECT_TIMEOUT", "XCRYPTO_TIMEOUT", "XCRYPTO_MAX_RESPONSE_BYTES"}
        expected = ["%s %s" % (n, "environment only" if n in numbers else "set") for n in names]
        self.assertEqual(run.stdout.split("\n")[:-1], expected)

    def test_sign_verifies_with_xmlsec1(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            self.assertEqual(ctx.ruc, "RUC219999990016")
            self.assertFalse(ctx.expired)
            signed = ctx.sign(CFE)
        cfe = re.search(rb"<CFE .*</CFE>", signed, re.S).group(0)
        with open("signed-cfe.xml", "wb") as f:
            f.write(cfe)
        check = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", "ca.pem", "signed-cfe.xml"],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(len(xcrypto.get_digest(signed)), 28)
        self.assertIsInstance(xcrypto.get_digest(signed), str)
        self.assertEqual(xcrypto.get_hash(signed, 101, "A", 7), xcrypto.get_digest(signed))

    def test_sign_with_rsa_sha256(self):
        xcrypto.set_setting("signatureAlgorithm", "rsa-sha256")
        try:
            with xcrypto.Context("empresa.pem", self.password) as ctx:
                signed = ctx.sign(CFE)
        finally:
            xcrypto.set_setting("signatureAlgorithm", "rsa-sha1")
        self.assertIn(b"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", signed)
        cfe = re.search(rb"<CFE .*</CFE>", signed, re.S).group(0)
        with open("signed-cfe-sha256.xml", "wb") as f:
            f.write(cfe)
        check = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", "ca.pem", "signed-cfe-sha256.xml"],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(len(xcrypto.get_digest(signed)), 44)
        with self.assertRaisesRegex(xcrypto.XcryptoError, "signatureAlgorithm takes rsa-sha1 or rsa-sha256"):
            xcrypto.set_setting("signatureAlgorithm", "rsa-md5")

    def test_sign_reads_the_document_in_its_encoding(self):
        # The Latin-1 CFE, its characters as a str, and its UTF-8 bytes: each
        # signs to the same text, "Ñandú" in UTF-8 once, never "Ã\x91and".
        text = CFE.decode("latin-1").replace('encoding="ISO-8859-1"', 'encoding="UTF-8"')
        utf8 = text.encode("utf-8")
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            want = ctx.sign(CFE)
            body = want[want.index(b"<EnvioCFE>"):]
            self.assertIn("<RznSoc>Empresa Ñandú</RznSoc>".encode("utf-8"), want)
            for label, document, kwargs in [("str", text, {}), ("UTF-8 bytes as declared", utf8, {}),
                                            ("UTF-8 bytes, said so", utf8, {"encoding": "utf-8"}),
                                            ("str declared ISO-8859-1", CFE.decode("latin-1"), {})]:
                signed = ctx.sign(document, **kwargs)
                self.assertEqual(signed[signed.index(b"<EnvioCFE>"):], body, label)
                self.assertTrue(signed.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'), label)
                self.assertNotIn(b"\xc3\x83", signed, label)
            cfe = re.search(rb"<CFE .*</CFE>", ctx.sign(text), re.S).group(0)
            with open("signed-utf8-cfe.xml", "wb") as f:
                f.write(cfe)
            check = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", "ca.pem", "signed-utf8-cfe.xml"],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            # Bytes as the layer's Latin-1, byte for byte, when asked.
            self.assertEqual(ctx.sign(CFE, encoding="latin-1"), want)
            # What cannot be read or carried: the offset named, nothing signed.
            cases = [("Latin-1 bytes declared UTF-8", CFE.replace(b"ISO-8859-1", b"UTF-8"),
                      "is not UTF-8 text \\(byte %d is 0xD1\\) although it declares UTF-8"
                      % CFE.replace(b"ISO-8859-1", b"UTF-8").index(b"\xd1")),
                     ("a character outside Latin-1", text.replace("Ñandú", "Ñandú €"),
                      "holds \"€\" at byte %d, a character outside Latin-1"
                      % text.replace("Ñandú", "Ñandú €").encode("utf-8").index("€".encode("utf-8")))]
            for label, document, message in cases:
                with self.assertRaisesRegex(xcrypto.XcryptoError, "could not be signed: the document " + message):
                    ctx.sign(document)
            with self.assertRaises(ValueError):
                ctx.sign(utf8, encoding="koi8-r")
            with self.assertRaises(ValueError):
                ctx.sign(text, encoding="utf-8")

    def test_soap_envelope(self):
        with xcrypto.Context("empresa.pem", self.password, edition="xcrypto5") as ctx:
            envelope = ctx.soap("ruc", b"<dgi:RUC>219999990016</dgi:RUC>")
        self.assertIn(b"<o:Security", envelope)
        self.assertIn(b"<dgi:RUC>219999990016</dgi:RUC>", envelope)

    def test_qr_image(self):
        xcrypto.qr("https://www.efactura.dgi.gub.uy/consultaQR/cfe?219999990016,101,A,7", "qr.bmp")
        with open("qr.bmp", "rb") as f:
            self.assertEqual(f.read(2), b"BM")

    def test_process_wide_context_and_edition(self):
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.create("empresa.pem", "not the password")
        self.assertRegex(xcrypto.create("empresa.pem", self.password), r"^[A-Za-z0-9+/=]{100,}$")
        xcrypto.close()
        xcrypto.decpki()
        before = xcrypto.edition()
        xcrypto.select_edition("xcrypto5")
        self.assertEqual(xcrypto.edition(), "xcrypto5")
        xcrypto.select_edition(before)

    def test_queries(self):
        server = http.server.HTTPServer(("127.0.0.1", 0), Consultation)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        Consultation.bodies.clear()
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            queries = [
                ("rut_mail", lambda: ctx.rut_mail("219999990016"), "a@b.uy"),
                ("rut_fecha", lambda: ctx.rut_fecha("219999990016"), datetime.date(2013, 5, 20)),
                ("stat_cfe", lambda: ctx.stat_cfe(101, "A", 7), b"<Ackconsultaestadocfe>e</Ackconsultaestadocfe>"),
                ("envios_cfe", lambda: ctx.envios_cfe(101, "A", 7),
                 b"<Ackconsultaenvioscfe>v</Ackconsultaenvioscfe>"),
                ("stat_rep", lambda: ctx.stat_rep("2026-12-01", "1"),
                 b"<Ackconsultaenviosreporte>r</Ackconsultaenviosreporte>"),
                ("resp_rep", lambda: ctx.resp_rep("R1"), b"<Ackrepdiario>d</Ackrepdiario>"),
                ("dia_cfe", lambda: ctx.dia_cfe("219999990016", 111, "2026-12-01", "2026-12-02"),
                 b"<Ackconsultaecferecibidos>c</Ackconsultaecferecibidos>")]
            try:
                xcrypto.set_setting("consultationUrl", "http://127.0.0.1:%d/ws_consultas" % port)
                for name, query, expected in queries:
                    with self.subTest(name):
                        self.assertEqual(query(), expected)
                # The numbers cross as integers: 2**53 arrives exactly, a float
                # of an integral value is that integer.
                ctx.stat_cfe(101.0, "A", 2 ** 53)
                self.assertIn(b"<dgi:TipoCFE>101</dgi:TipoCFE>", Consultation.bodies[-1])
                self.assertIn(b"<dgi:Nro>9007199254740992</dgi:Nro>", Consultation.bodies[-1])
            finally:
                server.shutdown()
                server.server_close()
            # A tax number that does not begin with a digit: refused, nothing is sent.
            with self.assertRaises(xcrypto.ArgumentError):
                ctx.rut_mail("sin numero")
            with self.assertRaises(xcrypto.ArgumentError):
                ctx.rut_fecha("sin numero")
            # Nothing listens on the port any more: each query raises the bridge's failure.
            for name, query, _ in queries:
                with self.subTest(name), self.assertRaisesRegex(xcrypto.BridgeError, "127.0.0.1"):
                    query()
        with self.assertRaisesRegex(xcrypto.XcryptoError, "closed"):
            ctx.stat_rep("2026-12-01", "1")

    def test_failures_raise_with_the_library_message(self):
        with self.assertRaises(xcrypto.XcryptoError) as caught:
            xcrypto.Context("empresa.pem", "not the password")
        self.assertTrue(str(caught.exception))
        self.assertIn(str(caught.exception), self.messages)
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            with self.assertRaisesRegex(xcrypto.XcryptoError, "could not be signed: .+"):
                ctx.sign(b"<EnvioCFE/>")
            with self.assertRaises(xcrypto.XcryptoError):
                ctx.soap("nada", b"<x/>")
            # Nothing listens on that port: the bridge's transport failure.
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            xcrypto.set_setting("consultationUrl", "http://127.0.0.1:%d/ws_consultas" % port)
            with self.assertRaisesRegex(xcrypto.BridgeError, "127.0.0.1"):
                ctx.call("ruc", b"<dgi:RUC>219999990016</dgi:RUC>")
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.qr(b"", "empty.bmp")
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.set_setting("noSuchSetting", "x")

    def test_failed_open_is_an_error_with_its_message(self):
        cases = [("wrong password", ("empresa.pem", "not the password"), "No es v\xe1lida la contrase\xf1a"),
                 ("missing file", ("missing.pem", self.password), "missing.pem"),
                 ("NUL in the path", ("empresa.pem\0x", self.password), "NUL"),
                 ("NUL in the password", ("empresa.pem", self.password + "\0x"), "NUL")]
        for name, args, message in cases:
            with self.subTest(name), self.assertRaisesRegex(xcrypto.XcryptoError, re.escape(message)) as caught:
                xcrypto.Context(*args)
            self.assertLess(caught.exception.status, 0)

    def test_failed_context_prints_nothing_when_collected(self):
        unraisable = []
        previous, sys.unraisablehook = sys.unraisablehook, unraisable.append
        try:
            for args in [("empresa.pem", "not the password"), ("empresa.pem", self.password, "nope"),
                         (5, self.password)]:
                with self.subTest(args), self.assertRaises((xcrypto.XcryptoError, TypeError)):
                    xcrypto.Context(*args)
            gc.collect()
        finally:
            sys.unraisablehook = previous
        self.assertEqual([u.exc_value for u in unraisable], [])

    def test_context_cannot_be_copied_or_pickled(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            for name, make in [("copy", copy.copy), ("deepcopy", copy.deepcopy), ("pickle", pickle.dumps)]:
                with self.subTest(name), self.assertRaises(TypeError):
                    make(ctx)
            self.assertEqual(ctx.ruc, "RUC219999990016")  # still usable, still its own

    def test_texts_and_numbers_of_the_wrong_kind_raise(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            cases = [
                ("qr text", lambda: xcrypto.qr(5, "five.bmp"), TypeError),
                ("qr path", lambda: xcrypto.qr("x", 5), TypeError),
                ("sign", lambda: ctx.sign(5), TypeError),
                ("sign tag", lambda: ctx.sign(CFE, tag=None), TypeError),
                ("digest", lambda: xcrypto.get_digest(None), TypeError),
                ("adenda", lambda: xcrypto.adenda(7), TypeError),
                ("setting name", lambda: xcrypto.set_setting(5, "x"), TypeError),
                ("soap body", lambda: ctx.soap("ruc", 12), TypeError),
                ("rut_mail", lambda: ctx.rut_mail(219999990016), TypeError),
                ("mode", lambda: ctx.sign(CFE, mode=1.5), ValueError),
                ("stat_cfe NaN", lambda: ctx.stat_cfe(101, "A", float("nan")), ValueError),
                ("stat_cfe +Inf", lambda: ctx.stat_cfe(101, "A", float("inf")), ValueError),
                ("stat_cfe -Inf", lambda: ctx.stat_cfe(101, "A", float("-inf")), ValueError),
                ("stat_cfe 1e300", lambda: ctx.stat_cfe(101, "A", 1e300), ValueError),
                ("stat_cfe type 101.7", lambda: ctx.stat_cfe(101.7, "A", 7), ValueError),
                ("envios_cfe 2**70", lambda: ctx.envios_cfe(101, "A", 2 ** 70), ValueError),
                ("envios_cfe 2**53 + 1", lambda: ctx.envios_cfe(101, "A", 2 ** 53 + 1), ValueError),
                ("dia_cfe type 2**40", lambda: ctx.dia_cfe("219999990016", 2 ** 40, "a", "b"), ValueError),
                ("stat_cfe text", lambda: ctx.stat_cfe("101", "A", 7), TypeError),
                ("stat_cfe bool", lambda: ctx.stat_cfe(101, "A", True), TypeError),
                ("get_hash 2**70", lambda: xcrypto.get_hash(CFE, 101, "A", 2 ** 70), ValueError),
            ]
            for name, call, error in cases:
                with self.subTest(name), self.assertRaises(error):
                    call()
        self.assertFalse(os.path.exists("five.bmp"))

    def test_nul_inside_a_path_or_name_is_refused(self):
        with open("E1", "wb") as f:
            f.write(b"<CFE>firmado</CFE>")
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            cases = [("adenda", lambda: xcrypto.adenda("E1\0x.xml")),
                     ("adenda_path", lambda: xcrypto.adenda_path("E1\0x.xml")),
                     ("qr", lambda: xcrypto.qr("https://x", "E1\0x.bmp")),
                     ("makecert", lambda: xcrypto.makecert("empresa\0x", self.password)),
                     ("setting", lambda: xcrypto.set_setting("caBundle", "E1\0x")),
                     ("sign tag", lambda: ctx.sign(CFE, tag="CFE\0x")),
                     ("soap action", lambda: ctx.soap("ruc\0x", b"<x/>"))]
            for name, call in cases:
                with self.subTest(name), self.assertRaisesRegex(xcrypto.XcryptoError, "NUL") as caught:
                    call()
                self.assertEqual(caught.exception.status, -1)
        with open("E1", "rb") as f:
            self.assertEqual(f.read(), b"<CFE>firmado</CFE>")
        os.remove("E1")

    def test_makecert_message_is_its_own(self):
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.Context("empresa.pem", "not the password")  # leaves a message on this thread
        cases = [("missing", self.password, "missing: no PKCS#12 file"),
                 ("empresa", "not the password", "empresa: a wrong password")]
        for name, password, message in cases:
            with self.subTest(name), self.assertRaises(xcrypto.XcryptoError) as caught:
                xcrypto.makecert(name, password)
            self.assertTrue(str(caught.exception).startswith("makecert " + message), str(caught.exception))
            self.assertNotIn("contrase", str(caught.exception))

    def test_close_waits_for_a_call_in_flight(self):
        HeldConsultation.arrived.clear()
        HeldConsultation.release.clear()
        server = serve(HeldConsultation)
        try:
            xcrypto.set_setting("consultationUrl", "http://127.0.0.1:%d/ws_consultas" % server.server_address[1])
            ctx = xcrypto.Context("empresa.pem", self.password)
            answers = []
            caller = threading.Thread(target=lambda: answers.append(ctx.rut_mail("219999990016")))
            caller.start()
            self.assertTrue(HeldConsultation.arrived.wait(60), "the query never arrived")
            closer = threading.Thread(target=ctx.close)
            closer.start()
            wait_until(lambda: ctx._closing, "close() began")
            # The call is still in flight: close() waits (its lock is free to
            # take) and the context is not released.
            with ctx._state:
                self.assertIsNotNone(ctx._handle)
                self.assertTrue(closer.is_alive())
            with self.assertRaisesRegex(xcrypto.XcryptoError, "closed"):
                ctx.sign(CFE)
            HeldConsultation.release.set()
            caller.join(60)
            closer.join(60)
            self.assertFalse(caller.is_alive() or closer.is_alive())
            self.assertEqual(answers, ["a@b.uy"])
            self.assertIsNone(ctx._handle)
        finally:
            HeldConsultation.release.set()
            server.shutdown()
            server.server_close()

    def test_close_while_threads_sign(self):
        ctx = xcrypto.Context("empresa.pem", self.password)
        outcomes = []
        started = threading.Barrier(5)

        def sign():
            started.wait()
            for _ in range(200):
                try:
                    outcomes.append(len(ctx.sign(CFE)) > len(CFE))
                except xcrypto.XcryptoError as e:
                    outcomes.append(str(e))
                    return

        signers = [threading.Thread(target=sign) for _ in range(4)]
        for t in signers:
            t.start()
        started.wait()
        wait_until(lambda: len(outcomes) >= 8, "some signatures")
        ctx.close()
        for t in signers:
            t.join(120)
        self.assertFalse(any(t.is_alive() for t in signers))
        self.assertTrue(all(o is True or o == "the context is closed" for o in outcomes), set(map(str, outcomes)))
        self.assertIsNone(ctx._handle)

    def test_close_from_within_its_own_call(self):
        ctx = xcrypto.Context("empresa.pem", self.password)
        seen = []

        def close_on_message(text):
            seen.append(text)
            ctx.close()  # inside ctx.rut_mail: it must not wait for itself

        xcrypto.set_message_sink(close_on_message)
        answers = []

        def ask():
            try:
                answers.append(ctx.rut_mail("219999990016"))
            except xcrypto.XcryptoError as e:
                answers.append(e)

        try:
            xcrypto.set_setting("consultationUrl", "not a web address")
            # On a thread of its own, so that a close() that waited for its own call would show as one
            # that never ends rather than hang the test.
            caller = threading.Thread(target=ask, daemon=True)
            caller.start()
            caller.join(60)
            self.assertFalse(caller.is_alive(), "close() inside the context's own call waits for itself")
        finally:
            xcrypto.set_message_sink(self.messages.append)
        # Nothing was sent: the failure says why, in the words the message line showed.
        self.assertEqual(len(answers), 1)
        self.assertIsInstance(answers[0], xcrypto.XcryptoError)
        self.assertEqual(answers[0].status, -7)
        self.assertTrue(seen and "refused" in seen[0])
        self.assertIn("refused", str(answers[0]))
        self.assertIsNone(ctx._handle)
        with self.assertRaisesRegex(xcrypto.XcryptoError, "closed"):
            ctx.ruc

    def test_each_status_is_its_own_exception(self):
        cases = [("no DigestValue", lambda: xcrypto.get_digest(b"<CFE/>"), xcrypto.NotFoundError),
                 ("no CFE", lambda: xcrypto.get_hash(CFE, 101, "A", 8), xcrypto.NotFoundError),
                 ("no file", lambda: xcrypto.adenda("missing.xml"), xcrypto.NotFoundError),
                 ("nothing encrypted", lambda: xcrypto.triple(b"<Compl_Fiscal_Data>1</Compl_Fiscal_Data>"),
                  xcrypto.XcryptoError),
                 ("a wrong password", lambda: xcrypto.create("empresa.pem", "not the password"),
                  xcrypto.ContextError),
                 ("a foreign handle",
                  lambda: xcrypto._check(xcrypto._lib.xcrypto_context_expired(ctypes.c_void_p(0x12345678),
                                                                              ctypes.byref(ctypes.c_int()))),
                  xcrypto.InvalidObjectError)]
        for name, call, error in cases:
            with self.subTest(name), self.assertRaises(error) as caught:
                call()
            self.assertLess(caught.exception.status, 0)
            self.assertTrue(str(caught.exception))
        self.assertEqual(xcrypto.get_digest(b"<DigestValue></DigestValue>"), "")  # an empty element is a result

    def test_bridge_written_in_python(self):
        ack = (b'<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>'
               b'<Dataout><xmlData>&lt;ACKSobre version="1.0">&lt;Estado>AS&lt;/Estado>&lt;/ACKSobre>'
               b'</xmlData></Dataout></SOAP-ENV:Body></SOAP-ENV:Envelope>')
        fault = (b'<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>'
                 b'<SOAP-ENV:Fault><faultstring>Firma inv\xc3\xa1lida</faultstring></SOAP-ENV:Fault>'
                 b'</SOAP-ENV:Body></SOAP-ENV:Envelope>')
        posts = []

        def post(url, soap_action, tax_number, envelope):
            posts.append((url, soap_action, tax_number, envelope))
            if b"Cfeid" in envelope:
                return 500, "text/xml; charset=utf-8", fault
            if b"Consultarepdiario" in envelope or b"Consultarespuestareporte" in envelope:
                raise OSError("no route to DGI")
            return ack

        xcrypto.register_bridge(post)
        try:
            with xcrypto.Context("empresa.pem", self.password) as ctx:
                answer = ctx.call("sobre", ctx.sign(CFE))
                self.assertEqual(answer, b'<xmlData><ACKSobre version="1.0"><Estado>AS</Estado></ACKSobre></xmlData>')
                url, soap_action, _, envelope = posts[-1]
                self.assertIn("EFACRECEPCIONSOBRE", soap_action)
                self.assertIn(b"<o:Security", envelope)
                with self.assertRaisesRegex(xcrypto.AnswerError, "Firma inv\xe1lida"):
                    ctx.stat_cfe(101, "A", 7)
                with self.assertRaisesRegex(xcrypto.BridgeError, "no route to DGI"):
                    ctx.resp_rep("R1")
                self.assertTrue(xcrypto.unregister_bridge())
                with self.assertRaisesRegex(xcrypto.XcryptoError, "WebServices") as caught:
                    ctx.call("sobre", ctx.sign(CFE))
                self.assertEqual(caught.exception.status, -7)
                self.assertFalse(xcrypto.hay_ws())
        finally:
            xcrypto.reset_bridges()
        self.assertTrue(xcrypto.hay_ws())


    # --- Environments ------------------------------------------------------------------

    def signature_method(self, signed):
        return re.search(rb'<SignatureMethod Algorithm="([^"]+)"', signed).group(1)

    def test_context_keeps_its_environment(self):
        # A context opened with an environment signs by its settings; one
        # opened without follows the default, which neither changes.
        with xcrypto.Environment() as default:
            with default.with_setting("XCRYPTO_SIGNATURE_ALGORITHM", "rsa-sha256") as sha256:
                self.assertIsInstance(sha256, xcrypto.Environment)
                kept = xcrypto.Context("empresa.pem", self.password, environment=sha256)
            self.assertTrue(sha256.closed)
            with kept, xcrypto.Context("empresa.pem", self.password, environment=default) as plain, \
                    xcrypto.Context("empresa.pem", self.password) as process:
                self.assertEqual(kept.ruc, "RUC219999990016")
                signed = kept.sign(CFE)  # the environment was closed: the context keeps it
                self.assertEqual(self.signature_method(signed), b"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
                self.assertEqual(len(xcrypto.get_digest(signed)), 44)
                for ctx in (plain, process):
                    self.assertEqual(self.signature_method(ctx.sign(CFE)), b"http://www.w3.org/2000/09/xmldsig#rsa-sha1")
                # The default changed afterwards reaches only the context that follows it.
                xcrypto.set_setting("signatureAlgorithm", "rsa-sha256")
                try:
                    self.assertEqual(self.signature_method(process.sign(CFE)),
                                     b"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
                    self.assertEqual(self.signature_method(plain.sign(CFE)), b"http://www.w3.org/2000/09/xmldsig#rsa-sha1")
                finally:
                    default.make_default()
                self.assertEqual(self.signature_method(process.sign(CFE)), b"http://www.w3.org/2000/09/xmldsig#rsa-sha1")

    def test_make_default_replaces_the_default_whole(self):
        edition = xcrypto.edition()
        with xcrypto.Environment() as before:
            with before.with_setting("signatureAlgorithm", "rsa-sha256") as sha256:
                sha256.make_default()
                try:
                    with xcrypto.Context("empresa.pem", self.password) as ctx:
                        self.assertEqual(self.signature_method(ctx.sign(CFE)),
                                         b"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256")
                    xcrypto.select_edition("xcrypto" if edition == "xcrypto5" else "xcrypto5")
                    self.assertNotEqual(xcrypto.edition(), edition)
                finally:
                    before.make_default()
            self.assertEqual(xcrypto.edition(), edition)
            with xcrypto.Context("empresa.pem", self.password) as ctx:
                self.assertEqual(self.signature_method(ctx.sign(CFE)), b"http://www.w3.org/2000/09/xmldsig#rsa-sha1")

    def test_environment_refusals(self):
        with xcrypto.Environment() as env:
            cases = [
                ("no such setting", lambda: env.with_setting("signatureAlgoritm", "rsa-sha1"), xcrypto.ArgumentError,
                 "no text setting of that name"),
                ("refused value", lambda: env.with_setting("signatureAlgorithm", "rsa-md5"), xcrypto.ArgumentError,
                 "signatureAlgorithm takes rsa-sha1 or rsa-sha256"),
                ("number", lambda: env.with_setting("XCRYPTO_TIMEOUT", "5"), xcrypto.XcryptoError, "environment only"),
                ("not a text", lambda: env.with_setting("caBundle", 5), TypeError, "text"),
                ("not an environment", lambda: xcrypto.Context("empresa.pem", self.password, environment="env"),
                 TypeError, "Environment"),
                ("copy", lambda: copy.copy(env), TypeError, "copied"),
                ("deepcopy", lambda: copy.deepcopy(env), TypeError, "copied"),
                ("pickle", lambda: pickle.dumps(env), TypeError, "pickled"),
            ]
            for name, call, error, text in cases:
                with self.subTest(name), self.assertRaisesRegex(error, text):
                    call()
            self.assertFalse(env.closed)
        # Closed: every use raises, closing again does nothing.
        self.assertTrue(env.closed)
        env.close()
        for name, call in [("with_setting", lambda: env.with_setting("caBundle", "x")),
                           ("make_default", env.make_default),
                           ("open", lambda: xcrypto.Context("empresa.pem", self.password, environment=env))]:
            with self.subTest(name), self.assertRaisesRegex(xcrypto.XcryptoError, "the environment is closed"):
                call()
        self.assertIsNone(env._handle)

    def test_environment_closed_while_threads_use_it(self):
        env = xcrypto.Environment()
        outcomes = []
        started = threading.Barrier(5)

        def derive():
            started.wait()
            for _ in range(500):
                try:
                    with env.with_setting("caBundle", "ca.pem") as made:
                        outcomes.append(not made.closed)
                except xcrypto.XcryptoError as e:
                    outcomes.append(str(e))
                    return

        threads = [threading.Thread(target=derive) for _ in range(4)]
        for t in threads:
            t.start()
        started.wait()
        wait_until(lambda: len(outcomes) >= 8, "some environments")
        env.close()
        for t in threads:
            t.join(120)
        self.assertFalse(any(t.is_alive() for t in threads))
        self.assertTrue(all(o is True or o == "the environment is closed" for o in outcomes), set(map(str, outcomes)))
        self.assertIsNone(env._handle)

    def test_environment_typed_and_documented(self):
        for name, value in vars(xcrypto.Environment).items():
            if isinstance(value, property) or (callable(value) and not name.startswith("_")):
                with self.subTest(name):
                    self.assertTrue(value.__doc__, name)
                    if not isinstance(value, property):
                        self.assertIn("return", value.__annotations__)
        self.assertTrue(xcrypto.Environment.__doc__)
        self.assertIn("environment", xcrypto.Context.__init__.__annotations__)


# DGI's schema package beside the checkout (../shared/dgi), read in place.
SCHEMAS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "dgi",
                                        "schemas", "1.44.2"))
MONTEVIDEO = datetime.timezone(datetime.timedelta(hours=-3))


def e_ticket(number):
    """An unsigned e-Ticket (type 101) of DGI's schema, of the test company's RUC,
    in Latin-1, signed now by its TmstFirma (the certificate is valid from when
    the test made it); gives it and its day."""
    now = datetime.datetime.now(MONTEVIDEO).replace(microsecond=0)
    expiry = (now + datetime.timedelta(days=365)).date().isoformat()
    cfe = ('<CFE version="1.0"><eTck><TmstFirma>%s</TmstFirma><Encabezado><IdDoc><TipoCFE>101</TipoCFE>'
           '<Serie>A</Serie><Nro>%d</Nro><FchEmis>%s</FchEmis><FmaPago>1</FmaPago></IdDoc><Emisor><RUCEmisor>'
           '219999990016</RUCEmisor><RznSoc>Empresa \u00d1and\u00fa S.A.</RznSoc><CdgDGISucur>1</CdgDGISucur>'
           '<DomFiscal>Avenida Libertador 1234</DomFiscal><Ciudad>Montevideo</Ciudad><Departamento>Montevideo'
           '</Departamento></Emisor><Totales><TpoMoneda>UYU</TpoMoneda><MntNetoIVATasaBasica>100.00'
           '</MntNetoIVATasaBasica><IVATasaBasica>22</IVATasaBasica><MntIVATasaBasica>22.00</MntIVATasaBasica>'
           '<MntTotal>122.00</MntTotal><CantLinDet>1</CantLinDet><MntPagar>122.00</MntPagar></Totales></Encabezado>'
           '<Detalle><Item><NroLinDet>1</NroLinDet><IndFact>3</IndFact><NomItem>Caf\u00e9 molido</NomItem>'
           '<Cantidad>1</Cantidad><UniMed>kg</UniMed><PrecioUnitario>100.00</PrecioUnitario><MontoItem>100.00'
           '</MontoItem></Item></Detalle><CAEData><CAE_ID>90120000194</CAE_ID><DNro>1</DNro><HNro>99999</HNro>'
           '<FecVenc>%s</FecVenc></CAEData></eTck></CFE>'
           % (now.isoformat(), number, now.date().isoformat(), expiry))
    return cfe.encode("latin-1"), now.date().isoformat()


def ack_sobre(estado="AS"):
    """An unsigned ACKSobre of DGI's schema."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<ACKSobre xmlns="http://cfe.dgi.gub.uy" version="1.0"><Caratula>'
            '<RUCReceptor>219999990016</RUCReceptor><RUCEmisor>214563210012</RUCEmisor><IDRespuesta>901</IDRespuesta>'
            '<NomArch>Sob_219999990016_7.xml</NomArch><FecHRecibido>2026-12-22T10:14:55-03:00</FecHRecibido>'
            '<IDEmisor>7</IDEmisor><IDReceptor>1234</IDReceptor><CantidadCFE>2</CantidadCFE>'
            '<Tmst>2026-12-22T10:14:56-03:00</Tmst></Caratula><Detalle><Estado>%s</Estado>'
            '<MotivosRechazo><Motivo>S04</Motivo><Glosa>Recepci\u00f3n</Glosa></MotivosRechazo>'
            '</Detalle></ACKSobre>' % (estado,)).encode("utf-8")


@unittest.skipUnless(os.path.isdir(SCHEMAS), "DGI's schema package is missing beside the checkout: " + SCHEMAS)
class FormatsTest(unittest.TestCase):
    """DGI's formats: validation, the verdicts on CFEs, the envelope, the daily
    report and DGI's answers, each verdict a dict and each failure raised."""

    # The test PKI of BindingTest, made for this class in a folder of its own.
    setUpClass = classmethod(BindingTest.setUpClass.__func__)
    tearDownClass = classmethod(BindingTest.tearDownClass.__func__)

    def signed(self, ctx, number):
        cfe, day = e_ticket(number)
        return ctx.sign(cfe), day

    def test_check_rules(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            signed, _ = self.signed(ctx, 1)
        verdict = xcrypto.check_rules(signed)
        self.assertTrue(verdict["ok"], verdict)
        self.assertEqual((verdict["cfes"], verdict["errors"]), (1, 0))
        broken = signed.replace(b"<MntTotal>122.00<", b"<MntTotal>130.00<") if isinstance(signed, bytes) else \
            signed.replace("<MntTotal>122.00<", "<MntTotal>130.00<")
        verdict = xcrypto.check_rules(broken, now=-1)
        self.assertFalse(verdict["ok"])
        errors = [f for f in verdict["findings"] if f["severity"] == "error"]
        self.assertEqual([(f["field"], f["code"], f["found"]) for f in errors][0], ("A-C124", "E05", "130.00"))
        with self.assertRaises(xcrypto.NotFoundError):
            xcrypto.check_rules("<Otro/>")
        with self.assertRaises(TypeError):
            xcrypto.check_rules(signed, now="hoy")

    def test_validate(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            signed, _ = self.signed(ctx, 1)
        verdict = xcrypto.validate(signed, SCHEMAS)
        self.assertEqual(verdict, {"valid": True, "schema": "CFEDGI.xsd", "errors": [], "error_count": 0})
        verdict = xcrypto.validate('<CFE xmlns="http://cfe.dgi.gub.uy" version="1.0"><eTck/></CFE>', SCHEMAS)
        self.assertFalse(verdict["valid"])
        self.assertEqual(verdict["error_count"], 2)
        self.assertEqual([e["path"] for e in verdict["errors"]], ["/CFE/eTck", "/CFE"])
        self.assertEqual(verdict["errors"][0]["line"], 1)
        with self.assertRaises(xcrypto.XcryptoError) as raised:
            xcrypto.validate(signed, "no-such-folder")
        self.assertEqual(raised.exception.status, -7)
        with self.assertRaises(xcrypto.ArgumentError):
            xcrypto.validate(signed, "a\0b")
        with self.assertRaises(TypeError):
            xcrypto.validate(signed, 5)

    def test_compose(self):
        day = datetime.datetime.now(MONTEVIDEO).date().isoformat()
        expiry = (datetime.datetime.now(MONTEVIDEO) + datetime.timedelta(days=365)).date().isoformat()
        invoice = {
            "Encabezado": {
                "IdDoc": {"TipoCFE": 111, "Serie": "A", "Nro": 5, "FchEmis": day, "FmaPago": 1},
                "Emisor": {"RUCEmisor": "219999990016", "RznSoc": "Empresa \u00d1and\u00fa S.A.", "CdgDGISucur": 1,
                           "DomFiscal": "Avenida Libertador 1234", "Ciudad": "Montevideo", "Departamento": "Montevideo"},
                "Receptor": {"TipoDocRecep": 2, "CodPaisRecep": "UY", "DocRecep": "214844360018", "RznSocRecep": "DGI",
                             "DirRecep": "Fernandez Crespo 1534", "CiudadRecep": "Montevideo"},
                "Totales": {"TpoMoneda": "UYU"}},
            "Detalle": {"Item": [{"IndFact": 3, "NomItem": "Caf\u00e9", "Cantidad": 3, "UniMed": "kg",
                                  "PrecioUnitario": decimal.Decimal("33.335")},
                                 {"IndFact": 1, "NomItem": "Pan", "Cantidad": 2, "UniMed": "N/A", "PrecioUnitario": 0.5}]},
            "CAEData": {"CAE_ID": "90120000208", "DNro": 1, "HNro": 1000, "FecVenc": expiry}}
        cfe = xcrypto.compose(invoice)
        self.assertTrue(cfe.startswith(b'<CFE version="1.0"><eFact><TmstFirma>'), cfe)
        for part in (b"<MontoItem>100.01</MontoItem>", b"<MntNoGrv>1.00</MntNoGrv>", b"<MntTotal>123.01</MntTotal>",
                     b"<NomItem>Caf\xe9</NomItem>"):
            self.assertIn(part, cfe)
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            signed = ctx.sign(cfe)
        self.assertTrue(xcrypto.verify(signed, "ca.pem")["ok"])
        self.assertTrue(xcrypto.validate(signed, SCHEMAS)["valid"])
        del invoice["Encabezado"]["Receptor"]
        with self.assertRaises(xcrypto.XcryptoError) as raised:
            xcrypto.compose(invoice)
        self.assertEqual(raised.exception.status, -7)
        self.assertIn("A-C60 TipoDocRecep: required for an e-Factura (111)", str(raised.exception))

    def test_verify(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            signed, day = self.signed(ctx, 3)
        verdict = xcrypto.verify(signed, "ca.pem")
        self.assertTrue(verdict["ok"])
        (cfe,) = verdict["cfes"]
        self.assertEqual((cfe["tipo"], cfe["serie"], cfe["nro"], cfe["ruc_emisor"], cfe["fch_emis"]),
                         ("101", "A", "3", "219999990016", day))
        self.assertEqual((cfe["ok"], cfe["fault"], cfe["reason"], cfe["signer_ruc"]), (True, "none", "", "219999990016"))
        self.assertIn("Empresa de Prueba", cfe["signer_subject"])
        altered = signed.replace(b"<Nro>3</Nro>", b"<Nro>4</Nro>")
        verdict = xcrypto.verify(altered)
        self.assertFalse(verdict["ok"])
        self.assertEqual(verdict["cfes"][0]["fault"], "signature")
        self.assertTrue(verdict["cfes"][0]["reason"])
        with self.assertRaises(xcrypto.NotFoundError):
            xcrypto.verify(b"<EnvioCFE/>")
        with self.assertRaisesRegex(xcrypto.NotFoundError, "no-such-ca.pem"):
            xcrypto.verify(signed, "no-such-ca.pem")

    def test_envelope_and_report(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            (one, day), (two, _) = self.signed(ctx, 5), self.signed(ctx, 6)
            envelope = ctx.envelope([one, two], idemisor=17, schema_dir=SCHEMAS)
            self.assertIsInstance(envelope, xcrypto.Envelope)
            self.assertEqual(envelope.idemisor, 17)
            self.assertIn(b"<Idemisor>17</Idemisor>", envelope.text)
            self.assertIn(b"<CantCFE>2</CantCFE>", envelope.text)
            self.assertEqual(xcrypto.validate(envelope.text, SCHEMAS)["schema"], "EnvioCFE.xsd")
            self.assertTrue(xcrypto.validate(envelope.text, SCHEMAS)["valid"])
            self.assertEqual([c["nro"] for c in xcrypto.verify(envelope.text, "ca.pem")["cfes"]], ["5", "6"])
            # The counter's next number, after the one given.
            self.assertEqual(ctx.envelope(one).idemisor, 18)
            with self.assertRaisesRegex(xcrypto.XcryptoError, "document 2") as raised:
                ctx.envelope([one, one])
            self.assertEqual(raised.exception.status, -7)
            with self.assertRaises(xcrypto.ArgumentError):
                ctx.envelope([])
            with self.assertRaises(ValueError):
                ctx.envelope(one, idemisor=-1)
            with self.assertRaises(ValueError):
                ctx.envelope(one, idemisor=10 ** 10)

            report = ctx.report([one, two], datetime.date.fromisoformat(day), ui_value="6.1234", schema_dir=SCHEMAS)
            self.assertIsInstance(report, xcrypto.Report)
            self.assertEqual(report.left_out, 0)
            self.assertIn(("<FechaResumen>%s</FechaResumen>" % day).encode(), report.text)
            self.assertIn(b"<CantDocsEmi>2</CantDocsEmi>", report.text)
            verdict = xcrypto.validate(report.text, SCHEMAS)
            self.assertEqual((verdict["valid"], verdict["schema"]), (True, "ReporteDiarioCFE.xsd"))
            # Another day: the CFEs are left out, the report has none.
            other = (datetime.date.fromisoformat(day) - datetime.timedelta(days=1)).isoformat()
            report = ctx.report([one, two], other, sequence=2)
            self.assertEqual(report.left_out, 2)
            self.assertIn(b"<CantComprobantes>0</CantComprobantes>", report.text)
            # An e-Ticket of the day without the UI's value: refused, why said.
            with self.assertRaises(xcrypto.XcryptoError) as raised:
                ctx.report([one], day)
            self.assertEqual(raised.exception.status, -7)
            self.assertIn("UI", str(raised.exception))
            for bad in [dict(date="22/12/2026"), dict(date=day, sequence=100), dict(date=day, ui_value="-1")]:
                with self.subTest(bad), self.assertRaises(xcrypto.ArgumentError):
                    ctx.report([one], **bad)
        with self.assertRaisesRegex(xcrypto.XcryptoError, "the context is closed"):
            ctx.envelope(one)

    def test_read_answer(self):
        answer = xcrypto.read_answer(b"<xmlData>" + ack_sobre().split(b"?>", 1)[1] + b"</xmlData>")
        self.assertEqual((answer["kind"], answer["estado"], answer["id_receptor"]), ("ack_sobre", "AS", "1234"))
        self.assertEqual(answer["reasons"], [{"code": "S04", "gloss": "Recepci\u00f3n", "detail": "", "known": True}])
        self.assertEqual(answer["signature"]["state"], "unsigned")
        if not os.environ.get("XCRYPTO_DGI_CERT"):
            self.assertEqual((answer["accepted"], answer["signature"]["configured"]), (True, False))
        # With DGI's certificate an unsigned answer is not DGI's word.
        answer = xcrypto.read_answer(ack_sobre(), "ca.pem")
        self.assertEqual((answer["accepted"], answer["signature"]["trusted"]), (False, False))
        self.assertTrue(answer["summary"].startswith("NOT DGI'S ANSWER"))
        rejected = xcrypto.read_answer(ack_sobre("BS"))
        self.assertFalse(rejected["accepted"])
        exception = xcrypto.read_answer(
            b'<Respuestas><Respuesta><codigo>105</codigo><descripcion>x</descripcion></Respuesta></Respuestas>')
        self.assertEqual(exception["kind"], "service_exception")
        self.assertNotIn("signature", exception)
        self.assertEqual(exception["exceptions"][0]["code"], "105")
        with self.assertRaises(xcrypto.NotFoundError):
            xcrypto.read_answer(b"<xmlData/>")
        with self.assertRaises(xcrypto.NotFoundError):
            xcrypto.read_answer(b"<ACKSobre><Caratula>")


if __name__ == "__main__":
    unittest.main()
