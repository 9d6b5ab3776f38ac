"""The Python binding over the shared library: signing checked by xmlsec1, a
SOAP envelope, and failures raising with the library's message. Its own test
PKI, made with the openssl tool; the certificate files by makecert."""

import datetime
import http.server
import os
import re
import socket
import subprocess
import tempfile
import threading
import unittest

import xcrypto

CFE = (b'<?xml version="1.0" encoding="UTF-8"?>\n<EnvioCFE><CFE version="1.0"><eTck><Encabezado><IdDoc>'
       b"<TipoCFE>101</TipoCFE>\n<Serie>A</Serie>\n<Nro>7</Nro>\n</IdDoc><Emisor><RUCEmisor>219999990019"
       b"</RUCEmisor><RznSoc>Empresa \xd1and\xfa</RznSoc></Emisor></Encabezado></eTck></CFE></EnvioCFE>")


# One answer of the consultation service for every query: each takes its own element.
ANSWER = (b"<Rucemisoresmail><MAIL>a@b.uy</MAIL><FECHA_INICIO>2013-05-20</FECHA_INICIO></Rucemisoresmail>"
          b"<Ackconsultaestadocfe>e</Ackconsultaestadocfe><Ackconsultaenvioscfe>v</Ackconsultaenvioscfe>"
          b"<Ackconsultaenviosreporte>r</Ackconsultaenviosreporte><Ackrepdiario>d</Ackrepdiario>"
          b"<Ackconsultaecferecibidos>c</Ackconsultaecferecibidos>")


class Consultation(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(ANSWER)))
        self.end_headers()
        self.wfile.write(ANSWER)

    def log_message(self, *_):
        pass


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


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
                "-subj", "/C=UY/O=Empresa de Prueba/serialNumber=RUC219999990019/CN=PRUEBA")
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
        self.assertEqual(xcrypto.abi_version() // 1000, 1)

    def test_sign_verifies_with_xmlsec1(self):
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            self.assertEqual(ctx.ruc, "RUC219999990019")
            self.assertFalse(ctx.expired)
            signed = ctx.sign(CFE)
        cfe = re.search(rb"<CFE .*</CFE>", signed, re.S).group(0)
        with open("signed-cfe.xml", "wb") as f:
            f.write(cfe)
        check = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", "ca.pem", "signed-cfe.xml"],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(len(xcrypto.get_digest(signed)), 28)

    def test_soap_envelope(self):
        with xcrypto.Context("empresa.pem", self.password, edition="xcrypto5") as ctx:
            envelope = ctx.soap("ruc", b"<dgi:RUC>219999990019</dgi:RUC>")
        self.assertIn(b"<o:Security", envelope)
        self.assertIn(b"<dgi:RUC>219999990019</dgi:RUC>", envelope)

    def test_qr_image(self):
        xcrypto.qr("https://www.efactura.dgi.gub.uy/consultaQR/cfe?219999990019,101,A,7", "qr.bmp")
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
        with xcrypto.Context("empresa.pem", self.password) as ctx:
            queries = [
                ("rut_mail", lambda: ctx.rut_mail("219999990019"), b"a@b.uy"),
                ("rut_fecha", lambda: ctx.rut_fecha("219999990019"), datetime.date(2013, 5, 20)),
                ("stat_cfe", lambda: ctx.stat_cfe(101, "A", 7), b"<Ackconsultaestadocfe>e</Ackconsultaestadocfe>"),
                ("envios_cfe", lambda: ctx.envios_cfe(101, "A", 7),
                 b"<Ackconsultaenvioscfe>v</Ackconsultaenvioscfe>"),
                ("stat_rep", lambda: ctx.stat_rep("2026-12-01", "1"),
                 b"<Ackconsultaenviosreporte>r</Ackconsultaenviosreporte>"),
                ("resp_rep", lambda: ctx.resp_rep("R1"), b"<Ackrepdiario>d</Ackrepdiario>"),
                ("dia_cfe", lambda: ctx.dia_cfe("219999990019", 111, "2026-12-01", "2026-12-02"),
                 b"<Ackconsultaecferecibidos>c</Ackconsultaecferecibidos>")]
            try:
                xcrypto.set_setting("consultationUrl", "http://127.0.0.1:%d/ws_consultas" % port)
                for name, query, expected in queries:
                    with self.subTest(name):
                        self.assertEqual(query(), expected)
            finally:
                server.shutdown()
                server.server_close()
            # A tax number that does not begin with a digit: nothing is sent.
            self.assertEqual(ctx.rut_mail("sin numero"), b"")
            self.assertIsNone(ctx.rut_fecha("sin numero"))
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
        self.assertIn(str(caught.exception), [m.decode("latin-1") for m in self.messages])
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
                ctx.call("ruc", b"<dgi:RUC>219999990019</dgi:RUC>")
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.qr(b"", "empty.bmp")
        with self.assertRaises(xcrypto.XcryptoError):
            xcrypto.set_setting("noSuchSetting", "x")


if __name__ == "__main__":
    unittest.main()
