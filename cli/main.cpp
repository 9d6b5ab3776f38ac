// xcrypto: the command-line tool over the CFE security layer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "pki/convert.h"
#include "platform/message.h"
#include "signing/edition.h"
#include "xcrypto_version.h"

namespace xc::cli {
namespace {

constexpr Command kCommands[] = {
    {"makecert", "makecert NAME", "write NAME.cer and NAME.pem from the PKCS#12 file NAME.pfx",
     "Takes the certificate out of NAME.pfx (opened with the password) and writes it as\n"
     "NAME.cer (DER) and NAME.pem. Prints the result: -1 when NAME.pfx is missing, 0 or\n"
     "less when the certificate cannot be taken out, else the PEM writer's status (0);\n"
     "on failure standard error says why.\n"
     "Example: xcrypto makecert empresa",
     runMakecert},
    {"context", "context", "open the crypto context and print its tax number, validity end, serial and issuer",
     "Opens the crypto context from --cert FILE.pem and its key file FILE.pfx beside it.\n"
     "Example: XCRYPTO_PASSWORD=... xcrypto --cert empresa.pem context",
     runContext},
    {"sign", "sign [--tag CFE] [--mode 1|2] [--include-cert] [FILE]", "sign every CFE of a document, or of many at once",
     "Signs every element named by --tag (default CFE) of FILE, or of standard input, and\n"
     "writes the signed document (UTF-8) to standard output. Each element is signed in\n"
     "canonical XML form, which every verifier digests: one already in that form (as the\n"
     "application composes it) is signed byte for byte as the library signs it, one written\n"
     "otherwise (<Extra/>, attributes out of order, a comment...) is written in canonical\n"
     "form. The input is read in the encoding its XML declaration names (UTF-8,\n"
     "ISO-8859-1, Windows-1252, US-ASCII; without one, UTF-8, or ISO-8859-1 when it is not\n"
     "valid UTF-8); bytes that do not follow it, or a character outside ISO-8859-1, are\n"
     "refused with their offset and nothing is signed. Mode 2 signs the input as one\n"
     "element, exactly as given (its bytes are not read as text).\n"
     "sign [--tag CFE] [--mode 1|2] [--include-cert] --output-dir DIR [--jobs N] FILE...\n"
     "signs each FILE into DIR under the same name, N at a time (--jobs,\n"
     "default the CPUs the process may run on), and prints one line a file: its name,\n"
     "then \"signed\" or why not. A file is written whole or not at all. Exit 1 when any was\n"
     "not signed.\n"
     "Example: xcrypto --cert empresa.pem sign sobre.xml > sobre.firmado.xml\n"
     "Example: xcrypto --cert empresa.pem sign --output-dir firmados sobres/*.xml",
     runSign},
    {"soap", "soap ACTION [FILE]", "write the signed SOAP envelope of a request to DGI",
     "Wraps FILE (or standard input) as the body of ACTION (sobre, reporte, estado, ruc,\n"
     "statcfe, envios, statrep, resprep, diacfe), put in canonical XML form, signs it under\n"
     "WS-Security and writes the envelope in UTF-8, as call posts it. FILE is XML text in\n"
     "UTF-8 or ISO-8859-1 (declared, or found not to be UTF-8).\n"
     "Example: xcrypto --cert empresa.pem soap sobre sobre.firmado.xml",
     runSoap},
    {"triple", "triple [FILE]", "encrypt the first Compl_Fiscal_Data element for DGI's test certificate",
     "Needs dgiprueba.pem in the working directory. Writes the document with the element\n"
     "encrypted; nothing when there is no such element or no dgiprueba.pem (exit 1).\n"
     "Example: xcrypto triple cfe.xml",
     runTriple},
    {"adenda", "adenda FILE [--obs TEXT] [--notes TEXT]", "write the inter-company envelope of a signed CFE",
     "Writes the envelope beside FILE (or beside its ACEPTADS folder) and prints its path.\n"
     "FILE is taken as an absolute path without \".\" and \"..\" steps first; the envelope's\n"
     "name is that path up to its first \".\" followed by AD.xml.\n"
     "Example: xcrypto adenda ACEPTADS/E101A123.xml --obs \"Entrega en depósito\"",
     runAdenda},
    {"digest", "digest [FILE]", "print the first DigestValue of a signed document",
     "Example: xcrypto digest cfe.firmado.xml", runDigest},
    {"hash", "hash TYPE SERIE NRO [FILE]", "print the digest of one CFE of a document",
     "Finds the CFE of that type, series and number and prints its DigestValue: by its\n"
     "identification one element a line, else by reading the document as XML (a CFE on\n"
     "one line, indented, with CRLF line ends). Nothing found: nothing printed, exit 1.\n"
     "Example: xcrypto hash 101 A 1234 sobre.firmado.xml",
     runHash},
    {"qr", "qr (TEXT | --text-file FILE) DEST", "write the QR image of a text",
     "Writes a bitmap (BMP) to DEST whatever its name; prints 1 when it wrote the image,\n"
     "else 0 (an earlier file at DEST is left as it was). A CFE's consultation URL whose\n"
     "security code (its seventh field) is missing or empty is refused: 0, exit 1.\n"
     "Example: xcrypto qr \"https://www.efactura.dgi.gub.uy/consultaQR/cfe?...\" qr.bmp",
     runQr},
    {"print", "print [--format a4|roll80] [--logo FILE] [--output-dir DIR | -o FILE.pdf] FILE...",
     "write the printed copy of each signed CFE as a PDF",
     "Draws each CFE of each FILE (a signed CFE or an envelope) as DGI's printed copy: on A4\n"
     "pages (--format a4, the default; many lines run over numbered pages) or an 80 mm roll\n"
     "(--format roll80, as tall as the CFE needs), with its QR code, security code and CAE.\n"
     "Writes DIR/CFE-TYPE-SERIES-NUMBER.pdf (--output-dir DIR, else the current folder), or\n"
     "FILE.pdf with -o when the input holds one CFE, and prints each path. --logo FILE draws\n"
     "a PNG at the top (at most a fifth of the page). --resolution TEXT prints DGI's legend\n"
     "of the issuer's admission (\"Res. 1234/2020\", or \"Fecha emisor 01/06/2019\") under the\n"
     "seal; --verify-url SITE names the issuer's site where an e-Ticket can be checked\n"
     "(else www.dgi.gub.uy). A CFE that cannot be printed: a message, exit 1.\n"
     "Example: xcrypto print --format roll80 --output-dir copias sobre.firmado.xml",
     runPrint},
    {"verify", "verify [--ca FILE] [--dgi-cert FILE] [--signer-cert FILE_OR_DIR]... [FILE...]",
     "verify the signature of DGI's signed documents",
     "Checks each FILE (or standard input) by its root element. Reporte (a daily report), ACKSobre,\n"
     "ACKCFE, ACKRepDiario and CAE are one document each; any other root, each CFE it holds.\n"
     "A CFE is checked on its own: that it is one signed CFE (not unsigned, not inside another,\n"
     "its Signature its last child), its enveloped signature (canonicalization included) with\n"
     "the KeyInfo certificate that matches the issuer and serial named beside it, an RSA key of\n"
     "2048 bits or more meant for signing, the certificate's RUC (subject serialNumber RUC...)\n"
     "equal to RUCEmisor, TmstFirma not in the future (5 minutes of clock skew) and the\n"
     "certificate valid at TmstFirma. A daily report is checked as a CFE, with the Caratula's\n"
     "RUCEmisor and TmstFirmaEnv. DGI's acknowledgements and CAEs are checked with DGI's\n"
     "certificate (--dgi-cert FILE, or XCRYPTO_DGI_CERT; a CAE must be signed by that very\n"
     "certificate); without one they fail (\"not checked: ...\").\n"
     "Prints one line a CFE: TYPE SERIE NRO, ok or the reason, then \"; TmstFirma T; signer\n"
     "RUC R, SUBJECT\"; one line any other document: what it is (\"Reporte RUCEmisor R\n"
     "FechaResumen D SecEnvio N\", \"ACKSobre IDEmisor E IDReceptor I Estado S\", \"ACKCFE\n"
     "IDEmisor E IDReceptor I CFEs N\", \"ACKRepDiario RUCEmisor R Estado S\", \"CAE NA N TCFE T\n"
     "Serie S FROM-TO\"), ok or the reason, its signing time and signer alike. With several\n"
     "files each line begins with its FILE and \": \".\n"
     "--signer-cert (repeatable; a PEM or DER file, or a folder of .pem files) gives the\n"
     "certificates of CFEs whose KeyInfo names only issuer and serial; --ca FILE (or\n"
     "XCRYPTO_CA_FILE) also checks the certificate's chain at TmstFirma, and its CRL when FILE\n"
     "holds CRLs (PEM). Without --ca a CFE or report that passes says \"ok (chain not checked:\n"
     "no --ca)\": intact and signed with a certificate that names its RUC, which anyone can\n"
     "make; standard error says so once.\n"
     "Exit 1 when any CFE or document fails or a FILE holds none.\n"
     "Example: xcrypto verify --ca ca.pem ACEPTADS/E101A123.xml\n"
     "Example: xcrypto verify --dgi-cert dgi.pem ACKSobre.xml CAE_214563210012.xml\n"
     "Example: xcrypto verify --ca ca-y-crl.pem recibidos/*.xml",
     runVerify},
    {"compose", "compose [--output-dir DIR] [--store URL] FILE...", "compose the CFE of each invoice (JSON or XML) with DGI's totals",
     "Reads each FILE (\"-\" for standard input): an invoice in JSON with DGI's element names as\n"
     "keys, or a CFE's XML in DGI's form whose computed elements are left out. Numbers the lines,\n"
     "computes each MontoItem and every total of Totales (and checks those given), checks DGI's\n"
     "rules of its CFE type, and writes the CFE in DGI's schema order, in Latin-1, unsigned, with\n"
     "TmstFirma the time now: the invoice's own TipoCFE, Serie, Nro and CAEData. Amounts are\n"
     "exact, rounded half away from zero to two decimals on each line. The e-Ticket's receptor\n"
     "threshold is XCRYPTO_UI_THRESHOLD UI at XCRYPTO_UI_VALUE pesos. Each CFE goes to standard\n"
     "output, one a line, or with --output-dir DIR into DIR/CFE_TIPO_SERIE_NRO.xml (one line each\n"
     "naming it). An invoice refused prints each error (\"A-C60 TipoDocRecep: required for an\n"
     "e-Factura (111)\") on standard error; the others are still composed (exit 1).\n"
     "With a store (--store URL, or XCRYPTO_STORE) an invoice without Nro takes its number and\n"
     "CAEData from the store's CAEs (cae add) of its RUCEmisor, TipoCFE and Serie (without Serie,\n"
     "the first CAE in force of the type); the number stays taken, by the invoice's file, until\n"
     "its signed CFE is kept (outbox add), and is annulled when the invoice is refused.\n"
     "Example: xcrypto compose --output-dir cfes factura.json\n"
     "Example: xcrypto compose factura.json > cfe.xml",
     runCompose},
    {"issue", "issue [--store URL] [--schemas DIR] [--output-dir DIR] FILE...",
     "compose, sign and keep each invoice in the outbox, numbered from the store's CAEs",
     "Reads each FILE (\"-\" for standard input), an invoice as compose reads it; one without Nro\n"
     "takes the next number of the store's CAEs (cae add) of its RUCEmisor, TipoCFE and Serie\n"
     "(without Serie, the first CAE in force of the type), with their CAEData. Each is composed,\n"
     "signed with its issuer's certificate (--cert, or the store's issuer table: outbox issuer)\n"
     "and kept in the outbox (as outbox add keeps it, checked against DGI's schema with\n"
     "--schemas DIR or XCRYPTO_SCHEMA_DIR and DGI's content rules) in one transaction that marks\n"
     "its number used; outbox run then sends it. The store is --store URL, or XCRYPTO_STORE, or\n"
     "sqlite:xcrypto-outbox.db. Prints one line an invoice issued: TYPE SERIE NRO, the security\n"
     "code and the QR address of the printed copy (with several files each line begins with its\n"
     "FILE and \": \"). An invoice refused prints each error on standard error, \"issue: FILE:\n"
     "error\", and a number taken for it is recorded annulled with the reason (the daily report\n"
     "counts it); the others are still issued (exit 1). Numbers left taken by a process of this\n"
     "machine that died are annulled first. With --output-dir DIR each signed CFE is also\n"
     "written to DIR/CFE_TIPO_SERIE_NRO.xml, for its printed copy (print).\n"
     "Example: xcrypto --cert empresa.pem issue ticket.json && xcrypto outbox run --until-idle",
     runIssue},
    {"validate", "validate [--schemas DIR] [--schema-only] [--cae FILE]... FILE...",
     "check documents against DGI's XML Schema package and DGI's content rules",
     "Checks each FILE (\"-\" for standard input) against the schema of DGI's package that its\n"
     "root element chooses (EnvioCFE, EnvioCFE_entreEmpresas, CFE, CFE_Adenda, Reporte, ACKSobre,\n"
     "ACKCFE, ACKRepDiario, CAE, Respuestas). Prints \"FILE: ok\", or one line an error:\n"
     "FILE:LINE: ELEMENT-PATH: libxml2's message. The package's folder is --schemas DIR or\n"
     "XCRYPTO_SCHEMA_DIR (DGI publishes the package among its documents for electronic\n"
     "invoicing); without one nothing is checked (exit 2). Exit 1 when any file fails.\n"
     "A CFE or an envelope of CFEs that passes the schema is then checked against DGI's content\n"
     "rules (docs/rules.md: the fields DGI validates, the totals' formulas, the receptor, the\n"
     "currency and TpoCambio, FchEmis at most 60 days ahead by this machine's clock, a note's\n"
     "reference), one line a finding: \"FILE: 111 A 7: A-C124 MntTotal 1700.00, DGI's formula\n"
     "gives 1618.00: E05\"; an error fails the file (exit 1), a warning does not.\n"
     "--cae FILE (repeatable) gives CAEs to check each CFE's against (E03, E07, E09, E11);\n"
     "what needs DGI's data not given is named on standard error. XCRYPTO_RULES_TOLERANCE sets\n"
     "the formulas' tolerance in pesos (0.00). --schema-only checks the schema alone.\n"
     "Example: xcrypto validate --schemas esquemas/1.44.2 Sob_214563210012_7.xml",
     runValidate},
    {"envelope", "envelope [--idemisor N] [--output-dir DIR] [--schemas DIR] [--store URL] FILE...",
     "write the envelope (EnvioCFE) of signed CFEs for DGI",
     "Takes every CFE out of the FILEs (signed documents of one or more CFEs), byte for byte,\n"
     "and writes the envelope DGI receives: the Caratula (version 1.0; RutReceptor, DGI's RUT\n"
     "of XCRYPTO_DGI_RUT; RUCEmisor, the certificate's; Idemisor; CantCFE; Fecha, now with the\n"
     "local offset; X509Certificate, the certificate's) and the CFEs. Idemisor is N, or the next\n"
     "number of the issuer's counter: the outbox's store's, where one is named (--store URL or\n"
     "XCRYPTO_STORE), the one the outbox numbers its envelopes from, so that the two never\n"
     "give a number twice; else the counter _dgiidemisor.txt in the working directory (kept\n"
     "under a lock). A given N raises the counter past it.\n"
     "A CFE whose signature does not verify with the certificate, whose RUCEmisor is not the\n"
     "certificate's, or (with --schemas DIR or XCRYPTO_SCHEMA_DIR) that is not valid against\n"
     "DGI's schema is refused with the reason, and nothing is written (exit 1). One envelope\n"
     "goes to standard output; more than 250 CFEs make several, written into --output-dir DIR\n"
     "as Sob_RUC_IDEMISOR.xml, one line each on standard output.\n"
     "Example: xcrypto --cert empresa.pem envelope firmados/*.xml > sobre.xml",
     runEnvelope},
    {"report", "report --date YYYY-MM-DD [--seq N] [--schemas DIR] [--ui-value V] [--ui-threshold N] [FILE...]",
     "write the signed daily report (Reporte) of signed CFEs for DGI",
     "Takes every CFE out of the FILEs (signed documents of one or more CFEs, or envelopes of\n"
     "them) and writes the daily report of the certificate's RUC for the date: the Caratula\n"
     "(RUCEmisor, FechaResumen, SecEnvio N, default 1, TmstFirmaEnv now with the local offset,\n"
     "CantComprobantes) and, per CFE type used, the amounts summed per date and branch, the\n"
     "counts (used, above the UI threshold, annulled, emitted) and the ranges of numbers used\n"
     "per series, signed with the certificate (in KeyInfo). A CFE belongs to the report of the\n"
     "day it was signed (its TmstFirma): CFEs of other days are left out (standard error says\n"
     "how many), and no FILE makes the report of a day without CFEs. A CFE whose signature does\n"
     "not verify with the certificate or whose RUCEmisor is not the certificate's is refused\n"
     "with the reason, and nothing is written (exit 1). e-Tickets above --ui-threshold UI\n"
     "(default 5000) without IVA are counted with --ui-value, the value of one UI in pesos on\n"
     "the day (6.1234); the report of e-Tickets needs it. With --schemas DIR (or\n"
     "XCRYPTO_SCHEMA_DIR) the CFEs and the report are validated against DGI's schemas.\n"
     "Example: xcrypto --cert empresa.pem report --date 2026-05-11 --ui-value 6.1234 \\\n"
     "           --schemas esquemas/1.44.2 firmados/*.xml > Rep_214563210012_20260511_01.xml",
     runReport},
    {"call", "call [--raw] [--ack ACK.xml] ACTION [FILE]",
     "sign a request for DGI, send it and print DGI's answer",
     "Signs FILE (or standard input) as the body of ACTION (sobre, reporte, estado, ruc,\n"
     "statcfe, envios, statrep, resprep, diacfe) under WS-Security, posts it to the action's\n"
     "endpoint and prints the answer in UTF-8: for sobre, reporte and estado the xmlData\n"
     "element (\"&lt;\" turned back into \"<\"), for the consultations the answer element.\n"
     "FILE is an XML document in UTF-8 or ISO-8859-1 (declared, or found not to be UTF-8);\n"
     "a query's is put in canonical XML form before it is signed. For sobre, the envelope\n"
     "of CFEs (EnvioCFE) as envelope or sign wrote it.\n"
     "For sobre, reporte and estado a summary of DGI's answer follows, read from the whole\n"
     "answer: \"AS IDReceptor N Token T ask from F\"; \"BS\" and each reason (code, DGI's\n"
     "gloss, detail); one line a CFE (\"101 A 1 AE\", \"101 A 2 BE E04 Firma ...\"); \"AR\" or\n"
     "\"BR\" and its reasons; or the service's exception (\"105 El sobre ... consultar luego\").\n"
     "With XCRYPTO_DGI_CERT (DGI's certificate) DGI's signature is checked: each line ends\n"
     "\"(DGI's signature held)\", and an answer whose signature fails or is missing is not\n"
     "DGI's word: its lines begin \"NOT DGI'S ANSWER (why):\". Without it a note on standard\n"
     "error says that the signature was not checked. Exit 0 only for AS, AE for every CFE\n"
     "and AR; 1 for BS, any BE or CE, BR, an exception, an answer that is not DGI's or that\n"
     "cannot be read.\n"
     "--ack ACK.xml (estado only) asks for the state of the envelope an ACKSobre names: the\n"
     "ConsultaCFE of its IDReceptor and Token is signed and sent, and no FILE is read.\n"
     "ACK.xml holds what call sobre or call --raw sobre printed, or the ACKSobre alone.\n"
     "--raw prints DGI's whole answer body instead (a SOAP fault too), with no summary; the\n"
     "exit status then does not judge what DGI said.\n"
     "Exit 1 with one line that says why: DGI's SOAP fault and HTTP status, the element that\n"
     "was missing, why nothing was sent, or a transport failure (a time-out names the\n"
     "setting that ran out, and for sobre and reporte says whether delivery is unknown).\n"
     "Example: xcrypto --cert empresa.pem call sobre sobre.xml > ack.txt\n"
     "         xcrypto --cert empresa.pem call estado --ack ack.txt",
     runCall},
    {"query", "query QUERY OPERANDS", "ask DGI's consultation service and print the answer",
     "  ruc-mail RUC               the e-mail address of an electronic issuer\n"
     "  ruc-fecha RUC              its start date, YYYY-MM-DD (an empty line when none)\n"
     "  statcfe TYPE SERIE NRO     the state of one CFE\n"
     "  envios TYPE SERIE NRO      the envelopes that carried one CFE\n"
     "  statrep DATE SEQ           the envelopes of a daily report\n"
     "  resprep ID                 DGI's answer to a daily report, by receiver identifier\n"
     "  diacfe RUC TYPE FROM TO    the CFEs of a type received from an issuer in a period\n"
     "TYPE and NRO are whole numbers, RUC a tax number. Prints the answer in UTF-8; exit 1\n"
     "for an empty answer or a transport failure.\n"
     "Example: xcrypto --cert empresa.pem query statcfe 101 A 1234",
     runQuery},
    {"cot", "cot DATE [RUC]", "print BCU's exchange rate (TCC) on a date",
     "Asks BCU's exchange-rate service for the rate of the dollar (2225) on DATE (as BCU's\n"
     "schema writes it, e.g. 2024-05-02); needs no certificate. Prints the rate as it reads\n"
     "(38.123), 0 when the answer holds none, -1 when nothing could be asked (exit 1 for both).\n"
     "Example: xcrypto cot 2024-05-02",
     runCot},
    {"inbox", "inbox [FILE]", "deliver an envelope to the provider's CFE inbox (xcrypto5 edition)",
     "Posts FILE (or standard input), XML text in UTF-8 or ISO-8859-1, to the inbox endpoint\n"
     "of the settings and prints the provider's response code (CodRta, with or without a\n"
     "prefix; 0 for 00); -1 when there was none or it is no number (exit 1). Only the\n"
     "xcrypto5 edition has the inbox call: the xcrypto edition refuses it (exit 2).\n"
     "Example: xcrypto --edition xcrypto5 inbox envio.xml",
     runInbox},
    {"receive", "receive [--output-dir DIR] [--store URL] [--schemas DIR] [--ca FILE] [--reject TYPE:SERIE:NRO=E2x]... [--maildir DIR] [FILE...]",
     "judge, keep and answer envelopes received from other companies",
     "Judges each FILE, an envelope between companies (EnvioCFE_entreEmpresas) sent to the\n"
     "certificate's company: addressed to its RUC, valid against DGI's schema (--schemas DIR or\n"
     "XCRYPTO_SCHEMA_DIR; without one it says it did not validate), CantCFE, the cover's\n"
     "certificate, and each CFE's signature, signer (its issuer) and TmstFirma, its chain to\n"
     "--ca FILE or XCRYPTO_CA_FILE when given. It keeps the envelope and each CFE in the\n"
     "outbox's store (--store URL or XCRYPTO_STORE) and writes both signed answers for the\n"
     "sender into --output-dir DIR (default: the working directory), named as DGI's format\n"
     "names them: M_ID_Sob_RUC_DATE_IDEMISOR.xml (ACKSobre: AS received, or BS with S01-S07,\n"
     "S20) and ME_... (ACKCFE: each CFE AE, or BE with E02, E04, a content rule's code (E05,\n"
     "E10) or a commercial reason).\n"
     "--reject TYPE:SERIE:NRO=E2x (E20-E26) rejects that CFE commercially. An envelope received\n"
     "again is answered S20 and a CFE kept before E02, neither kept twice; answers kept but\n"
     "never written (the process ended between) are written as they were. A provider's\n"
     "annulment notice (CFEs_Anulados_x_RechazoDGI) marks the CFEs it names annulled.\n"
     "A FILE may be an e-mail message: each envelope and notice it carries as an XML attachment\n"
     "is received. --maildir DIR receives each unread message of the Maildir DIR and marks it\n"
     "read once what it carries is kept and answered (a message it cannot read, or that carries\n"
     "none, is told and left unread).\n"
     "One line per envelope on standard output. Exit 1 when one could not be received.\n"
     "Example: xcrypto --cert empresa.pem receive --output-dir respuestas --reject 111:A:12=E21 Sob.xml",
     runReceive},
    {"received", "received [--from RUC] [--date YYYY-MM-DD] [--json] [--sent] [--store URL]",
     "list the CFEs received from other companies and their states",
     "Prints the CFEs the store (--store URL or XCRYPTO_STORE) keeps from envelopes received,\n"
     "the newest first, those of one sender (--from RUC) or of one day of issue (--date): one\n"
     "line each, RUC TYPE SERIE NRO FCHEMIS CURRENCY TOTAL STATE ANSWER, the state accepted,\n"
     "rejected (commercially), refused (not a valid CFE) or annulled (the provider's notice);\n"
     "with --json a JSON array of them. With --sent it lists instead the envelopes sent to other\n"
     "companies (deliver; to one receiver with --from RUC) and each CFE's receiver state: a line\n"
     "RUCRECEPTOR IDEMISOR FILE STATE ANSWER each, below it TYPE SERIE NRO STATE ANSWER a CFE.\n"
     "Example: xcrypto received --from 217777770013 --json",
     runReceived},
    {"deliver", "deliver RUC [--to ADDR]... [--store URL] [--schemas DIR] [--ca FILE] [--output-dir DIR] FILE...",
     "number, check and e-mail envelopes between companies to the company of RUC",
     "Sends each FILE, an envelope between companies as adenda writes it (EnvioCFE_entreEmpresas\n"
     "addressed to RUC, its Idemisor and Fecha empty), to the company of RUC by e-mail. Its\n"
     "Idemisor is the next of the outbox's counter of our envelopes to that RUC (--store URL or\n"
     "XCRYPTO_STORE; one counter per receiver) and its Fecha the time it leaves; it must then be\n"
     "valid against DGI's schema (--schemas DIR or XCRYPTO_SCHEMA_DIR) and pass the checks its\n"
     "receiver makes (receive's, each CFE's chain to --ca FILE or XCRYPTO_CA_FILE when given):\n"
     "what it would refuse does not leave. It is kept in the store before it leaves (\"unsent\"\n"
     "until the SMTP server takes it), written into --output-dir DIR when given, and e-mailed\n"
     "as Sob_OURRUC_AAAAMMDD_IDEMISOR.xml to each --to ADDR, or to the address DGI's\n"
     "consultation service gives for RUC (query ruc-mail; that needs --cert). The SMTP server\n"
     "and the sender are mail send's settings. The receiver's answers, given to receive, are\n"
     "recorded against the envelope and its CFEs. One line per FILE; exit 1 when one did not leave.\n"
     "Example: xcrypto deliver 214563210012 --to compras@empresa.com.uy sobre.xml",
     runDeliver},
    {"outbox", "outbox add|issuer|run|status|requeue|report [--store URL] ...",
     "a durable outbox: keep signed CFEs, send them to DGI, wait, ask, retry",
     "",  // outboxHelp, from the outbox's table of subcommands
     runOutbox},
    {"mail", "mail send (--to ADDR... | --to-ruc RUC) [--subject S] FILE... | mail read MAILDIR [--output-dir DIR]",
     "send XML files to another company by e-mail, or take them out of received messages",
     "mail send sends each FILE (an envelope, an answer, an annulment notice) in a message of\n"
     "its own, attached under its file name, to each --to ADDR (repeat it for more), or to the\n"
     "address DGI's consultation service gives for --to-ruc RUC (as query ruc-mail; that needs\n"
     "--cert). --subject S sets the subject (default: the file name). The SMTP server, the\n"
     "sender and the login are settings: XCRYPTO_SMTP_URL (smtp:// or smtps://),\n"
     "XCRYPTO_MAIL_FROM, XCRYPTO_SMTP_USER with XCRYPTO_SMTP_PASSWORD_FILE, XCRYPTO_SMTP_TLS\n"
     "(required, try or none; default required). Prints one line per message sent; exit 1\n"
     "when one was not, with the server's code and reply.\n"
     "mail read takes the messages of MAILDIR not read yet (new/, and cur/ without the seen\n"
     "flag; the oldest 1000 a reading), writes each XML file they hold to --output-dir DIR\n"
     "(default: the working folder; a name taken gets -2, -3, ...), prints the path of each\n"
     "file written, and marks each message read (cur/, flag S), so that a later reading does\n"
     "not take it again.\n"
     "Exit 1 when a message is broken (what it held before the break is written) or a file\n"
     "cannot be written (that message stays unread).\n"
     "Example: XCRYPTO_SMTP_URL=smtp://mail.empresa.com.uy XCRYPTO_MAIL_FROM=fe@empresa.com.uy \\\n"
     "           xcrypto --cert empresa.pem mail send --to-ruc 211003420017 Sob_1.xml\n"
     "         xcrypto mail read ~/Maildir --output-dir recibidos",
     runMail},
    {"cae", "cae add CAE.xml... | cae list [--json] [--issuer RUC] [--store URL]",
     "keep DGI's CAEs in the outbox's store; list them with their numbers used and left",
     "",  // caeHelp, beside the command in cmd_outbox.cpp
     runCae},
    {"testing-proof", "testing-proof [--date YYYY-MM-DD] [--count N] [--usd-rate R] [--schemas DIR] [--store URL]",
     "run DGI's Testing proof: the minimum set's CFEs and the day's report, and DGI's checklist",
     "Composes at least 50 distinct CFEs (--count N) of each type of DGI's minimum set (101,\n"
     "102, 103, 111, 112, 113: both IVA rates, exempt and non-billable lines, discounts, US\n"
     "dollars at TpoCambio --usd-rate R (default 39.650: give the day's), notes referencing\n"
     "the day's e-Tickets and e-Facturas, e-Tickets above the UI threshold with their\n"
     "receptor), numbers from the store's CAEs (cae add), checks and signs them with the\n"
     "certificate and keeps them in the outbox (--store URL or XCRYPTO_STORE), sends them as\n"
     "outbox run does (to DGI's testing environment when the _dgiprueba.txt marker or the\n"
     "settings choose it), waits and asks, then builds, sends and follows the day's report,\n"
     "and prints DGI's checklist, an item a line: each type sent N, accepted N; the report\n"
     "processed (AR) or its mismatch (BR, with the items DGI names). The day is today\n"
     "(--date must be today's date: the CFEs are signed now). Run again the same day, it\n"
     "issues only what the day still lacks. --schemas DIR (or XCRYPTO_SCHEMA_DIR) validates\n"
     "the CFEs and the report against DGI's schemas. Exit 1 when an item did not pass.\n"
     "Example: xcrypto --cert empresa.pem testing-proof --date 2027-01-05 --usd-rate 39.412",
     runTestingProof},
    {"hayws", "hayws", "print 1 when the edition's web-service bridge can be created, else 0",
     "Posts nothing. Exit 1 when it prints 0.\n"
     "Example: xcrypto hayws",
     runHayws},
};

std::string usageText() {
  std::string out =
      "usage: xcrypto [--edition xcrypto|xcrypto5] [--cert FILE.pem] [--verbose]\n"
      "               [--password-env VAR | --password-file FILE] COMMAND [ARGS]\n"
      "       xcrypto --version\n\n"
      "The password is read from the variable XCRYPTO_PASSWORD (or the one --password-env\n"
      "names) or from the first line of --password-file; never from the command line.\n"
      "--verbose prints the URL, SOAP action and HTTP status of every post to DGI, BCU or\n"
      "the inbox on standard error. The options above go before COMMAND.\n\n"
      "Commands:\n";
  for (const auto& c : kCommands) out.append("  ").append(c.usage).append("\n      ").append(c.summary).append("\n");
  out.append("\nxcrypto COMMAND --help (or -h) describes one command.\n");
  return out;
}

// The commands whose help is composed where their subcommands are defined.
struct ComposedHelp {
  std::string_view command;
  std::string (*help)();
};
constexpr ComposedHelp kComposedHelp[] = {{"outbox", outboxHelp}, {"cae", caeHelp}};

std::string commandHelp(const Command& c) {
  std::string help(c.help);
  for (const ComposedHelp& h : kComposedHelp)
    if (h.command == c.name) help = h.help();
  std::string out = "usage: xcrypto ";
  out.append(c.usage).append("\n").append(c.summary).append("\n\n").append(help).append("\n");
  return out;
}

const Command* findCommand(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// holdClosedStreams gives a standard stream that the caller closed to
// /dev/null opened the other way round: no file the tool opens later takes
// its number, and a write to a closed standard output still fails.
void holdClosedStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// finish gives the exit status once standard output is flushed: output
// that could not be written is a failure.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say("cannot write standard output");
    return kFailure;
  }
  return status;
}

int usageError(std::string_view text) {
  say(text);
  std::cerr << usageText();
  return kUsage;
}

int run(int argc, char** argv) {
  GlobalOptions global;
  const Command* command = nullptr;
  bool help = false;
  int i = 1;
  // Global options, up to the command.
  for (; i < argc && command == nullptr; ++i) {
    const std::string a = argv[i];
    if (isGlobalOption(a)) {
      if (i + 1 >= argc) return usageError(a + " needs a value");
      const std::string value = argv[++i];
      if (a == "--edition") global.edition = value;
      if (a == "--cert") global.cert = value;
      if (a == "--password-env") global.passwordEnv = value;
      if (a == "--password-file") global.passwordFile = value;
    } else if (a == "--password") {
      say("the password is never given on the command line; use --password-env or --password-file");
      return kUsage;
    } else if (a == "--verbose") {
      global.verbose = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      return finish(writeOutput(std::string("xcrypto ") + version() + "\n") ? kSuccess : kFailure);
    } else if (!a.empty() && a[0] == '-') {
      return usageError("unknown option " + shown(a));
    } else if ((command = findCommand(a)) == nullptr) {
      return usageError("unknown command " + shown(a));
    }
  }
  if (command == nullptr) {
    if (!help) return usageError("no command given");
    return finish(writeOutput(usageText()) ? kSuccess : kFailure);
  }
  if (help) return finish(writeOutput(commandHelp(*command)) ? kSuccess : kFailure);

  auto edition = editionByName(global.edition);
  if (!edition) {
    say("unknown edition " + shown(global.edition) + " (xcrypto or xcrypto5)");
    return kUsage;
  }
  selectEdition(*edition);
  // Messages of the layer are Latin-1; the terminal is UTF-8.
  platform::setMessageBoxSink(sayFromLibrary);
  platform::setMessageLineSink(sayFromLibrary);
  if (global.verbose) observePosts();
  decpki();

  Invocation inv(global, std::vector<std::string>(argv + i, argv + argc));
  const int status = command->run(inv);
  if (inv.usageError() && !inv.helpWanted()) {
    say(inv.usageText());
    std::cerr << "usage: xcrypto " << command->usage << "\n";
    return kUsage;
  }
  if (inv.helpWanted())
    return finish(writeOutput(inv.help().empty() ? commandHelp(*command) : inv.help()) ? kSuccess : kFailure);
  return finish(status);
}

}  // namespace
}  // namespace xc::cli

int main(int argc, char** argv) {
  xc::cli::holdClosedStreams();
  try {
    return xc::cli::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xcrypto: %s\n", xc::cli::shown(e.what()).c_str());
    return xc::cli::kFailure;
  }
}
