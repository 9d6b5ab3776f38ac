"""xcrypto.Outbox over libxcrypto-outbox, against xcrypto-dgi (run through
tests/capi/outbox_runner, which makes the signed CFEs and starts the
service): add, the same again, another RUC's refused; runs whose progress
function stops them (by a true value, by an exception, without end); run
until idle; every CFE accepted; the day's report received; errors as the
module's exceptions; an envelope received and answered, the CFEs kept listed."""

import datetime
import decimal
import json
import os
import unittest

import xcrypto

COUNTS = {"envelopes_built", "posts", "questions", "cfes_final", "put_off", "queued", "open"}


class Stop(Exception):
    pass


class OutboxTest(unittest.TestCase):
    def test_add_run_status_report(self):
        with open("lote.xml", "rb") as f:
            lote = f.read()
        with xcrypto.Outbox(os.environ["XCTEST_STORE"], os.environ["XCTEST_CERT"],
                            os.environ["XCTEST_PASSWORD"]) as box:
            added = box.add(lote, "lote")
            self.assertEqual((added["added"], added["identical"], added["refused"]), (6, 0, 0))
            self.assertEqual({c["verdict"] for c in box.add_file("lote.xml")["cfes"]}, {"identical"})
            other = box.add_file("otro.xml")
            self.assertEqual(other["refused"], 1)
            self.assertIn("RUCEmisor 217777770013", other["cfes"][0]["reason"])

            # A true value stops the run at its first step: the envelope built, nothing posted.
            seen = []
            stopped = box.run(progress=lambda counts: seen.append(counts) or True)
            self.assertEqual(len(seen), 1, seen)
            self.assertEqual(set(seen[0]), COUNTS)
            self.assertEqual((seen[0]["envelopes_built"], seen[0]["posts"]), (1, 0), seen)
            self.assertTrue(stopped["stopped"], stopped)
            self.assertEqual((stopped["posts"], stopped["cfes_final"]), (0, 0), stopped)

            # An exception stops the run after its step (the post) and comes out of run().
            calls = []

            def fail(counts):
                calls.append(counts)
                raise Stop("enough")

            with self.assertRaises(Stop) as raised:
                box.run(progress=fail, forever=True)
            self.assertEqual(str(raised.exception), "enough")
            self.assertEqual(len(calls), 1, calls)
            self.assertEqual(calls[0]["posts"], 1, calls)

            with self.assertRaises(xcrypto.ArgumentError):
                box.run(forever=True)
            with self.assertRaises(TypeError):
                box.run(progress="not callable")

            summary = box.run(jobs=2)
            self.assertEqual(summary["cfes_final"], 6, summary)
            self.assertEqual(summary["problems"], [])
            self.assertFalse(summary["stopped"])

            # Without end and idle: looked at again each poll, until told to stop.
            looks = []
            idle = box.run(jobs=2, forever=True, progress=lambda counts: looks.append(counts) or len(looks) == 3)
            self.assertEqual(len(looks), 3, looks)
            self.assertEqual((idle["posts"], idle["queued"], idle["open"], idle["stopped"]), (0, 0, 0, True), idle)
            status = box.status("214563210012")
            self.assertEqual(status["issuers"][0]["cfes"], {"accepted": 6}, status)
            self.assertEqual(box.requeue(), {"requeued": 0})
            with self.assertRaises(xcrypto.ArgumentError):
                box.requeue("12345")

            report = box.report(os.environ["XCTEST_TODAY"], ui_value="6.2345")["reports"]
            self.assertEqual([(r["secuencia"], r["state"], r["cfes"], r["ok"]) for r in report],
                             [(1, "received", 6, True)], report)
            self.assertTrue(report[0]["id_receptor"])

            with self.assertRaises(xcrypto.ArgumentError):
                box.report("22/12/2026")
            with self.assertRaises(xcrypto.NotFoundError):
                box.add_file("no-such.xml")
            with self.assertRaises(TypeError):
                box.add("a str is no document")
        self.assertTrue(box.closed)
        with self.assertRaises(xcrypto.XcryptoError):
            box.status()

    def test_caes(self):
        xcrypto.set_setting("dgiCertificate", os.environ["XCTEST_DGI_CERT"])
        try:
            with xcrypto.Outbox(os.environ["XCTEST_STORE"]) as box:
                added = box.add_cae("cae.xml")
                self.assertEqual(added["added"] + added["kept"], 1, added)
                self.assertTrue(added["caes"][0]["signer_checked"])
                self.assertEqual(box.add_cae("cae.xml")["kept"], 1)
                refused = box.add_cae("lote.xml")
                self.assertEqual((refused["refused"], refused["caes"][0]["verdict"]), (1, "refused"))
                caes = box.caes("214563210012")
                self.assertEqual([(c["tipo"], c["serie"], c["na"], c["desde"], c["hasta"], c["expired"]) for c in caes],
                                 [(101, "A", "90120000101", 1, 100, False)], caes)
                with self.assertRaises(xcrypto.ArgumentError):
                    box.caes("12345")
        finally:
            xcrypto.set_setting("dgiCertificate", "")

    def test_issue(self):
        xcrypto.set_setting("dgiCertificate", os.environ["XCTEST_DGI_CERT"])
        try:
            with xcrypto.Outbox(os.environ["XCTEST_STORE"], os.environ["XCTEST_CERT"],
                                os.environ["XCTEST_PASSWORD"]) as box:
                box.add_cae("cae.xml")
                ticket = {
                    "Encabezado": {
                        "IdDoc": {"TipoCFE": 101, "FchEmis": datetime.date.today().isoformat(), "MntBruto": 1,
                                  "FmaPago": 1},
                        "Emisor": {"RUCEmisor": "214563210012", "RznSoc": "Empresa S.A.", "CdgDGISucur": 1,
                                   "DomFiscal": "Avenida Libertador 1234", "Ciudad": "Montevideo",
                                   "Departamento": "Montevideo"},
                        "Totales": {"TpoMoneda": "UYU"}},
                    "Detalle": {"Item": [
                        {"IndFact": 3, "NomItem": "Café", "Cantidad": 2, "UniMed": "paq",
                         "PrecioUnitario": decimal.Decimal("150.00")},
                        {"IndFact": 2, "NomItem": "Azúcar", "Cantidad": 1, "UniMed": "kg", "PrecioUnitario": 55}]}}
                issued = box.issue(ticket)
                self.assertTrue(issued["issued"], issued)
                self.assertEqual((issued["tipo"], issued["serie"], issued["errors"]), (101, "A", []))
                self.assertTrue(issued["qr_url"].startswith(
                    "https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210012,101,A,%d,355.00," % issued["nro"]),
                    issued["qr_url"])
                self.assertEqual(len(issued["security_code"]), 6)
                self.assertIn("<Nro>%d</Nro>" % issued["nro"], issued["cfe"])
                ticket["Detalle"]["Item"][1]["IndFact"] = 13
                refused = box.issue(ticket)
                self.assertFalse(refused["issued"])
                self.assertEqual(refused["nro"], issued["nro"] + 1)
                self.assertTrue(refused["errors"][0].startswith("B-C4 IndFact"), refused)
                ticket["Detalle"]["Item"][1]["IndFact"] = 2
                self.assertEqual(box.issue(json.dumps(ticket, default=str))["nro"], issued["nro"] + 2)  # its JSON
                with self.assertRaises(xcrypto.ArgumentError):
                    box.issue("{not json")
        finally:
            xcrypto.set_setting("dgiCertificate", "")

    def test_errors(self):
        with self.assertRaises(xcrypto.ArgumentError) as raised:
            xcrypto.Outbox("mysql://localhost/outbox")
        self.assertIn("neither sqlite:PATH nor a postgresql:// URL", str(raised.exception))
        self.assertEqual(raised.exception.status, -1)
        with self.assertRaises(xcrypto.ContextError):
            xcrypto.Outbox(os.environ["XCTEST_STORE"], os.environ["XCTEST_CERT"], "not the password")
        with xcrypto.Outbox(os.environ["XCTEST_STORE"]) as box:
            with self.assertRaises(xcrypto.ArgumentError):
                box.set_issuer("12345", os.environ["XCTEST_CERT"], password_env="XCTEST_PASSWORD")
            issuer = box.set_issuer("214563210012", os.environ["XCTEST_CERT"], password_env="XCTEST_PASSWORD")
            self.assertTrue(issuer["opened"], issuer)

    def test_receive_and_received(self):
        if os.path.exists("received.db"):
            os.remove("received.db")
        with xcrypto.Outbox("sqlite:received.db", os.environ["XCTEST_CERT"], os.environ["XCTEST_PASSWORD"]) as box:
            self.assertEqual(box.received(), {"cfes": []})
            # Not an envelope: rejected S01, the signed ACKSobre given to write, nothing kept.
            answer = box.receive(b"<not xml", "sobre.xml")
            self.assertFalse(answer["received"], answer)
            self.assertEqual([r["code"] for r in answer["reasons"]], ["S01"])
            self.assertIn("<Estado>BS</Estado>", answer["ack_sobre"])
            self.assertIn("<NomArch>sobre.xml</NomArch>", answer["ack_sobre"])
            self.assertTrue(answer["ack_sobre_name"].startswith("M_"), answer)
            self.assertEqual(answer["ack_cfe"], "")
            # Rejected before: judged again, not a duplicate.
            again = box.receive(b"<not xml", "sobre.xml")
            self.assertEqual([r["code"] for r in again["reasons"]], ["S01"])
            self.assertNotEqual(again["id"], answer["id"])
            self.assertEqual(box.received("217777770013", "2026-12-01"), {"cfes": []})
            with self.assertRaises(xcrypto.ArgumentError):
                box.receive(b"<x/>", rejections=["111:A:1=E02"])
            with self.assertRaises(xcrypto.ArgumentError):
                box.received("123")
        with xcrypto.Outbox("sqlite:received.db") as box:
            with self.assertRaises(xcrypto.ContextError):
                box.receive(b"<x/>")


if __name__ == "__main__":
    unittest.main()
