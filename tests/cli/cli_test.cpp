// The command-line tool: its commands, exit statuses, passwords and the
// UTF-8 terminal around the library's Latin-1 text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "capture.h"
#include "checkers.h"
#include "cli_fixture.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "test_pki.h"
#include "xcrypto_version.h"

namespace {

using xctest::run;

// The tool run in the scratch folder; standard error goes to err.txt.
class CliTest : public xctest::CliFixture {};

TEST_F(CliTest, ContextPrintsItsFields) {
  std::string out;
  ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt context", &out), 0) << err();
  EXPECT_NE(out.find("rut: RUC214563210012\n"), std::string::npos) << out;
  EXPECT_NE(out.find("notafter: " + xc::isoTimestamp(pki.company.notAfter) + "\n"), std::string::npos);
  EXPECT_NE(out.find("serial: "), std::string::npos);
  EXPECT_NE(out.find("issuer: CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,C=UY\n"), std::string::npos);

  // The password from a named variable; a wrong one: the message in UTF-8, exit 1.
  ::setenv("CLAVE_DEMO", pki.company.password.c_str(), 1);
  EXPECT_EQ(cli("--cert empresa.pem --password-env CLAVE_DEMO context", &out), 0) << err();
  ::setenv("CLAVE_DEMO", "otra", 1);
  EXPECT_EQ(cli("--cert empresa.pem --password-env CLAVE_DEMO context", &out), 1);
  EXPECT_EQ(err(), "xcrypto: No es v\xC3\xA1lida la contrase\xC3\xB1" "a\n");
  ::unsetenv("CLAVE_DEMO");
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  for (std::string args : {"", "nada", "--password x context", "context extra", "--edition otra context",
                           "sign --mode 3", "makecert", "--cert"}) {
    EXPECT_EQ(cli(args), 2) << args;
  }
  EXPECT_EQ(cli("context"), 2);  // no certificate named
  std::string out;
  EXPECT_EQ(cli("--help", &out), 0);
  EXPECT_NE(out.find("makecert NAME"), std::string::npos);
  EXPECT_EQ(cli("sign --help", &out), 0);
  EXPECT_NE(out.find("--include-cert"), std::string::npos);
}

TEST_F(CliTest, MakecertPrintsItsResult) {
  std::filesystem::remove(scratch.file("empresa.pem"));
  std::string out;
  EXPECT_EQ(cli("--password-file clave.txt makecert empresa", &out), 0) << err();
  EXPECT_EQ(out, "0\n");
  EXPECT_TRUE(std::filesystem::exists(scratch.file("empresa.pem")));
  EXPECT_EQ(cli("--password-file clave.txt makecert falta", &out), 1);
  EXPECT_EQ(out, "-1\n");
}

TEST_F(CliTest, SignSoapAndTriple) {
  xctest::writeText(scratch.file("cfe.xml"), "<EnvioCFE>" + xctest::sampleCfe(5) + "</EnvioCFE>");
  std::string signedDoc;
  ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt sign cfe.xml", &signedDoc), 0) << err();
  auto cfes = xctest::elementsOf(signedDoc, "CFE");
  ASSERT_EQ(cfes.size(), 1u);
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(cfes[0], "--trusted-pem " + pki.caPem, &log)) << log;

  // Standard input, and the xcrypto5 edition's cleaning.
  std::string five;
  ASSERT_EQ(cli("--edition xcrypto5 --cert empresa.pem --password-file clave.txt sign < cfe.xml", &five), 0);
  EXPECT_NE(five.find("Empresa Nandu S.A."), std::string::npos);

  xctest::writeText(scratch.file("firmado.xml"), signedDoc);
  std::string envelope;
  ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt soap SOBRE firmado.xml", &envelope), 0) << err();
  // Written as it is sent: UTF-8, as its declaration says.
  EXPECT_TRUE(xctest::xmlsecVerify(envelope,
                                   "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body --pubkey-cert-pem " +
                                       pki.company.pem,
                                   &log))
      << log;
  EXPECT_EQ(cli("--cert empresa.pem --password-file clave.txt soap nada firmado.xml"), 1);

  xctest::writeText(scratch.file("datos.xml"), "<CFE><Compl_Fiscal_Data>1</Compl_Fiscal_Data></CFE>");
  std::string out;
  EXPECT_EQ(cli("triple datos.xml", &out), 1);  // no dgiprueba.pem: nothing out, and why
  EXPECT_EQ(out, "");
  EXPECT_EQ(err(), "xcrypto: triple: no dgiprueba.pem (DGI's test certificate) in the working directory\n");
  std::filesystem::copy_file(pki.dgi.pem, scratch.file("dgiprueba.pem"));
  EXPECT_EQ(cli("triple datos.xml", &out), 0);
  EXPECT_NE(out.find("<EncryptedData "), std::string::npos);
}

// sign reads a document in the encoding it declares (or, declaring none,
// UTF-8, else ISO-8859-1) and converts it once: a UTF-8 CFE is signed to the
// very bytes its Latin-1 form is signed to, never to its UTF-8 bytes taken
// as Latin-1 characters ("Ñ" as "Ã\u0091").
TEST_F(CliTest, SignReadsTheDeclaredEncoding) {
  const std::string latin1 = xctest::sampleCfe(5);  // "Empresa Ñandú S.A.", "Café molido"
  const std::string utf8 = xc::ConvertUTF8(latin1);
  ASSERT_NE(utf8, latin1);
  const std::string envio = "<EnvioCFE>", end = "</EnvioCFE>";
  const std::string sign = "--cert empresa.pem --password-file clave.txt sign ";

  // The Latin-1 CFE declared ISO-8859-1: signed as before.
  xctest::writeText(scratch.file("latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + envio + latin1 + end);
  std::string want;
  ASSERT_EQ(cli(sign + "latin1.xml", &want), 0) << err();
  ASSERT_EQ(want.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << want;
  ASSERT_NE(want.find("Empresa \xC3\x91" "and\xC3\xBA S.A."), std::string::npos);
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(xctest::elementsOf(want, "CFE").at(0), "--trusted-pem " + pki.caPem, &log)) << log;

  const std::string signedPart = want.substr(want.find(envio));
  const struct Case {
    std::string label, declaration;  // the declaration stays as written
  } cases[] = {
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
      {"declared utf8, the name in lower case", "<?xml version=\"1.0\" encoding=\"utf8\"?>\n"},
      {"a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
  };
  for (const auto& c : cases) {
    xctest::writeText(scratch.file("utf8.xml"), c.declaration + envio + utf8 + end);
    const std::string expected = (c.declaration.starts_with("\xEF") ? c.declaration.substr(3) : c.declaration) + signedPart;
    std::string out;
    ASSERT_EQ(cli(sign + "utf8.xml", &out), 0) << c.label << ": " << err();
    EXPECT_EQ(out, expected) << c.label;
    // Standard input is read the same way.
    ASSERT_EQ(cli(sign + "< utf8.xml", &out), 0) << c.label << ": " << err();
    EXPECT_EQ(out, expected) << c.label;
  }
  // A UTF-8 CFE without a declaration: signed as XML reads it, in UTF-8.
  xctest::writeText(scratch.file("bare.xml"), envio + utf8 + end);
  xctest::writeText(scratch.file("bare-latin1.xml"), envio + latin1 + end);
  std::string bare, bareLatin1;
  ASSERT_EQ(cli(sign + "bare.xml", &bare), 0) << err();
  ASSERT_EQ(cli(sign + "bare-latin1.xml", &bareLatin1), 0) << err();
  EXPECT_EQ(bare, bareLatin1);
  EXPECT_NE(bare.find("<NomItem>Caf\xC3\xA9 molido</NomItem>"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("\xC3\x83"), std::string::npos) << bare;  // no "Ã": nothing converted twice

  // What xmllint reads of the signed document is the name as written.
  xctest::writeText(scratch.file("firmado.xml"), bare);
  std::string name;
  ASSERT_EQ(run("xmllint --xpath 'string(//*[local-name()=\"RznSoc\"])' firmado.xml", &name), 0);
  EXPECT_EQ(name, "Empresa \xC3\x91" "and\xC3\xBA S.A.\n");

  // The xcrypto5 edition replaces the letters it reads, whatever the encoding.
  std::string five;
  ASSERT_EQ(cli("--edition xcrypto5 " + sign + "utf8.xml", &five), 0) << err();
  EXPECT_NE(five.find("Empresa Nandu S.A."), std::string::npos) << five;
}

// A document whose bytes do not follow its encoding, or with a character the
// signer's Latin-1 has no form for, is not signed: exit 1, nothing written,
// and the message names the byte's offset.
TEST_F(CliTest, SignRefusesTextItCannotConvert) {
  const std::string utf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";  // 38 bytes
  const struct Case {
    std::string label, bytes, err;
  } cases[] = {
      {"Latin-1 bytes declared UTF-8", utf8Declaration + "<CFE><A>Caf\xE9</A></CFE>",
       "xcrypto: sign: doc.xml is not UTF-8 text (byte 49 is 0xE9) although it declares UTF-8; nothing was signed\n"},
      {"a cut sequence", utf8Declaration + "<CFE><A>\xC3</A></CFE>",
       "xcrypto: sign: doc.xml is not UTF-8 text (byte 46 is 0xC3) although it declares UTF-8; nothing was signed\n"},
      {"an overlong form after a byte-order mark", "\xEF\xBB\xBF<CFE>\xC0\xAF</CFE>",
       "xcrypto: sign: doc.xml is not UTF-8 text (byte 8 is 0xC0); nothing was signed\n"},
      {"a character outside Latin-1", utf8Declaration + "<CFE><A>10 \xE2\x82\xAC</A></CFE>",
       "xcrypto: sign: doc.xml holds \"\xE2\x82\xAC\" at byte 49, a character outside Latin-1, which the signer "
       "cannot carry; nothing was signed\n"},
      {"a character outside Latin-1 without a declaration", "<CFE>\xE2\x82\xAC</CFE>",
       "xcrypto: sign: doc.xml holds \"\xE2\x82\xAC\" at byte 5, a character outside Latin-1, which the signer "
       "cannot carry; nothing was signed\n"},
      {"Windows-1252's own character", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><CFE>\x80</CFE>",
       "xcrypto: sign: doc.xml holds the byte 0x80 at 50, which is no Latin-1 character in Windows-1252; nothing "
       "was signed\n"},
      {"an encoding not read", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><CFE>1</CFE>",
       "xcrypto: sign: doc.xml declares the encoding \"KOI8-R\"; UTF-8 or ISO-8859-1 is read; nothing was signed\n"},
      {"UTF-16", std::string("\xFF\xFE<\0C\0F\0E\0/\0>\0", 14),
       "xcrypto: sign: doc.xml is UTF-16 or UTF-32 text; UTF-8 or ISO-8859-1 is read; nothing was signed\n"},
  };
  for (const auto& c : cases) {
    xctest::writeText(scratch.file("doc.xml"), c.bytes);
    std::string out;
    EXPECT_EQ(cli("--cert empresa.pem --password-file clave.txt sign doc.xml", &out), 1) << c.label;
    EXPECT_EQ(out, "") << c.label;
    EXPECT_EQ(err(), c.err) << c.label;
  }
  // Mode 2 signs the element's bytes as they are: nothing is read as text.
  xctest::writeText(scratch.file("doc.xml"), "<CFE>10 \xE2\x82\xAC</CFE>");
  std::string out;
  EXPECT_EQ(cli("--cert empresa.pem --password-file clave.txt sign --mode 2 doc.xml", &out), 0) << err();
  EXPECT_NE(out.find("10 \xE2\x82\xAC"), std::string::npos) << out;
}

// XCRYPTO_SIGNATURE_ALGORITHM=rsa-sha256: sign and soap sign with RSA-SHA256,
// xmlsec1 verifies both, and hash prints the 44-character digest; a value
// the setting does not take is refused with a message, and RSA-SHA1 stays.
TEST_F(CliTest, SignatureAlgorithmFromTheEnvironment) {
  xctest::writeText(scratch.file("cfe.xml"),
                    "<EnvioCFE><CFE version=\"1.0\"><eTck><Encabezado><IdDoc>\n<TipoCFE>101</TipoCFE>\n"
                    "<Serie>A</Serie>\n<Nro>7</Nro>\n</IdDoc></Encabezado></eTck></CFE></EnvioCFE>");
  const std::string ctx = "--cert empresa.pem --password-file clave.txt ";
  std::string signedDoc;
  ASSERT_EQ(run("XCRYPTO_SIGNATURE_ALGORITHM=rsa-sha256 " + std::string(XCRYPTO_CLI) + " " + ctx +
                    "sign cfe.xml 2>err.txt",
                &signedDoc),
            0)
      << err();
  EXPECT_NE(signedDoc.find("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"), std::string::npos) << signedDoc;
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(xctest::elementsOf(signedDoc, "CFE").at(0), "--trusted-pem " + pki.caPem, &log))
      << log;
  xctest::writeText(scratch.file("firmado.xml"), signedDoc);
  std::string out;
  ASSERT_EQ(cli("hash 101 A 7 firmado.xml", &out), 0) << err();
  EXPECT_EQ(out, xc::getvalue(xc::gettoken(signedDoc, "DigestValue", 1)) + "\n");
  EXPECT_EQ(out.size(), 45u);
  std::string envelope;
  ASSERT_EQ(run("XCRYPTO_SIGNATURE_ALGORITHM=rsa-sha256 " + std::string(XCRYPTO_CLI) + " " + ctx +
                    "soap sobre firmado.xml 2>err.txt",
                &envelope),
            0)
      << err();
  EXPECT_TRUE(xctest::xmlsecVerify(envelope,
                                   "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body --pubkey-cert-pem " +
                                       pki.company.pem,
                                   &log))
      << log;
  EXPECT_NE(envelope.find("<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\">"), std::string::npos);

  ASSERT_EQ(run("XCRYPTO_SIGNATURE_ALGORITHM=rsa-md5 " + std::string(XCRYPTO_CLI) + " " + ctx +
                    "sign cfe.xml 2>err.txt",
                &signedDoc),
            0)
      << err();
  EXPECT_NE(signedDoc.find("http://www.w3.org/2000/09/xmldsig#rsa-sha1"), std::string::npos);
  EXPECT_EQ(err(), "xcrypto: XCRYPTO_SIGNATURE_ALGORITHM ignored: not rsa-sha1 or rsa-sha256\n");
}

// --- Every failure says why ----------------------------------------------------------

// A command's outcome: exit status, standard output and standard error.
struct Outcome {
  std::string args;
  int status;
  std::string out;
  std::string err;
};

class CliOutcomeTest : public CliTest {
 protected:
  void check(const Outcome& c) {
    std::string out;
    EXPECT_EQ(cli(c.args, &out), c.status) << c.args << "\n" << err();
    EXPECT_EQ(out, c.out) << c.args;
    EXPECT_EQ(err(), c.err) << c.args;
  }
  const std::string ctx = "--cert empresa.pem --password-file clave.txt ";
};

TEST_F(CliOutcomeTest, FailuresSayWhy) {
  xctest::writeText(scratch.file("nada.xml"), "<Otro>1</Otro>");
  xctest::writeText(scratch.file("largo.txt"), std::string(3000, 'x'));
  xctest::writeText(scratch.file("mala.txt"), "otra\n");
  const std::string escName = "a\x1B[31m\nb.xml";  // a name with control characters
  const Outcome cases[] = {
      {ctx + "sign nada.xml", 1, "", "xcrypto: sign: nada.xml not signed: no complete element CFE in the document\n"},
      {ctx + "sign --tag Otro --mode 2 < /dev/null", 1, "",
       "xcrypto: sign: standard input not signed: the element has no end tag </Otro>\n"},
      {ctx + "soap nada nada.xml", 1, "", "xcrypto: soap: no DGI action is named nada\n"},
      {"digest nada.xml", 1, "", "xcrypto: digest: no DigestValue element with content in nada.xml\n"},
      {"hash 101 A 1 < nada.xml", 1, "",
       "xcrypto: hash: no CFE of type 101, series A and number 1 with a DigestValue in standard input\n"},
      {"qr '' q.bmp", 1, "0\n", "xcrypto: qr: the text is empty\n"},
      {"qr --text-file largo.txt q.bmp", 1, "0\n", "xcrypto: qr: no QR symbol holds a text of 3000 bytes\n"},
      {"qr abc no/such/q.bmp", 1, "0\n", "xcrypto: qr: cannot write no/such/q.bmp\n"},
      {"--password-file clave.txt makecert falta", 1, "-1\n", "xcrypto: makecert: no PKCS#12 file falta.pfx\n"},
      {"digest falta.xml", 1, "", "xcrypto: cannot read falta.xml: No such file or directory\n"},
      {"digest '" + escName + "'", 1, "", "xcrypto: cannot read a\\x1B[31m\\x0Ab.xml: No such file or directory\n"},
      {"digest .", 1, "", "xcrypto: cannot read .: a folder, not a file\n"},
      {"digest /dev/zero", 1, "", "xcrypto: cannot read /dev/zero: not a regular file\n"},
      {"adenda falta.xml", 1, "", "xcrypto: adenda: no file " + scratch.file("falta.xml") + "\n"},
      {"triple nada.xml", 1, "", "xcrypto: triple: no dgiprueba.pem (DGI's test certificate) in the working directory\n"},
  };
  for (const auto& c : cases) check(c);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("q.bmp")));

  // A wrong password: the toolkit's result (0 or less) and its reason.
  std::string out;
  EXPECT_EQ(cli("--password-file mala.txt makecert empresa", &out), 1);
  EXPECT_LE(std::atoi(out.c_str()), 0) << out;
  const std::string head = "xcrypto: makecert: cannot make the certificate files from empresa.pfx: ";
  EXPECT_EQ(err().substr(0, head.size()), head) << err();

  // With DGI's test certificate: a document without the element says so.
  std::filesystem::copy_file(pki.dgi.pem, scratch.file("dgiprueba.pem"));
  check({"triple nada.xml", 1, "", "xcrypto: triple: no Compl_Fiscal_Data element in nada.xml\n"});
}

// Reads are bounded and never block: a certificate or password that is no
// regular file, or larger than any real one, and documents past the bound
// setting, on standard input too.
TEST_F(CliOutcomeTest, ReadsAreBoundedAndNeverBlock) {
  ASSERT_EQ(::mkfifo(scratch.file("fifo.pem").c_str(), 0600), 0);
  {
    int fd = ::open(scratch.file("grande.pem").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5 << 20), 0);
    ::close(fd);
  }
  xctest::writeText(scratch.file("cfe.xml"), "<EnvioCFE>" + xctest::sampleCfe(5) + "</EnvioCFE>");
  const std::string bound = "XCRYPTO_MAX_DOCUMENT_BYTES=100 ";
  const Outcome cases[] = {
      {"--cert /dev/zero --password-file clave.txt context", 1, "",
       "xcrypto: cannot read the certificate /dev/zero: not a regular file\n"},
      {"--cert fifo.pem --password-file clave.txt context", 1, "",
       "xcrypto: cannot read the certificate fifo.pem: not a regular file\n"},
      {"--cert grande.pem --password-file clave.txt context", 1, "",
       "xcrypto: cannot read the certificate grande.pem: larger than 4194304 bytes\n"},
      {"--cert empresa.pem --password-file /dev/zero context", 2, "",
       "xcrypto: cannot read the password file /dev/zero: not a regular file\nusage: xcrypto context\n"},
      {"--cert empresa.pem --password-file fifo.pem context", 2, "",
       "xcrypto: cannot read the password file fifo.pem: not a regular file\nusage: xcrypto context\n"},
      {"--cert empresa.pem --password-file grande.pem context", 2, "",
       "xcrypto: cannot read the password file grande.pem: larger than 4194304 bytes\nusage: xcrypto context\n"},
      {bound + std::string(XCRYPTO_CLI) + " " + ctx + "sign < /dev/zero", 1, "",
       "xcrypto: cannot read standard input: larger than 100 bytes\n"},
      {bound + std::string(XCRYPTO_CLI) + " digest < /dev/urandom", 1, "",
       "xcrypto: cannot read standard input: larger than 100 bytes\n"},
      {bound + std::string(XCRYPTO_CLI) + " digest cfe.xml", 1, "",
       "xcrypto: cannot read cfe.xml: larger than 100 bytes\n"},
      {"digest <&-", 1, "", "xcrypto: cannot read standard input: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    if (c.args.rfind(bound, 0) != 0) {
      check(c);
      continue;
    }
    // The bound comes from the environment of the tool.
    std::string out;
    EXPECT_EQ(run(c.args + " 2>err.txt", &out), c.status) << c.args;
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err(), c.err) << c.args;
  }
}

// A password source that cannot be read is a usage error, never the empty
// password (which would open the key file by its base name).
TEST_F(CliOutcomeTest, UnreadablePasswordSourceIsAUsageError) {
  std::filesystem::create_directory(scratch.file("carpeta"));
  ::unsetenv("CLAVE_AUSENTE");
  const Outcome cases[] = {
      {"--cert empresa.pem --password-file falta.txt context", 2, "",
       "xcrypto: cannot read the password file falta.txt: No such file or directory\nusage: xcrypto context\n"},
      {"--cert empresa.pem --password-file carpeta context", 2, "",
       "xcrypto: cannot read the password file carpeta: a folder, not a file\nusage: xcrypto context\n"},
      {"--cert empresa.pem --password-env CLAVE_AUSENTE context", 2, "",
       "xcrypto: the variable CLAVE_AUSENTE that --password-env names is not set\nusage: xcrypto context\n"},
      {"--cert empresa.pem --password-env CLAVE_AUSENTE --password-file clave.txt context", 2, "",
       "xcrypto: give --password-file or --password-env, not both\nusage: xcrypto context\n"},
      {"--cert empresa.pem --password-file falta.txt sign cfe.xml", 2, "",
       "xcrypto: cannot read the password file falta.txt: No such file or directory\nusage: xcrypto "
       "sign [--tag CFE] [--mode 1|2] [--include-cert] [FILE]\n"},
      {"--password-file falta.txt makecert empresa", 2, "",
       "xcrypto: cannot read the password file falta.txt: No such file or directory\nusage: xcrypto makecert NAME\n"},
  };
  for (const auto& c : cases) check(c);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("empresa.cer")));
}

// Output that cannot be written is a failure, with a message: a full device
// and a closed standard output, for every command that prints.
TEST_F(CliOutcomeTest, OutputThatCannotBeWrittenFails) {
  xctest::writeText(scratch.file("cfe.xml"), "<EnvioCFE>" + xctest::sampleCfe(5) + "</EnvioCFE>");
  std::string signedDoc;
  ASSERT_EQ(cli(ctx + "sign cfe.xml", &signedDoc), 0) << err();
  xctest::writeText(scratch.file("firmado.xml"), signedDoc);
  xctest::writeText(scratch.file("E1.xml"), signedDoc);
  xctest::writeText(scratch.file("hash.xml"),
                    "<CFE><TipoCFE>101</TipoCFE>\n<Serie>A</Serie>\n<Nro>5</Nro>\n<DigestValue>x</DigestValue></CFE>");
  const std::string commands[] = {
      ctx + "sign cfe.xml",       ctx + "soap sobre firmado.xml", ctx + "context", "digest firmado.xml",
      "hash 101 A 5 hash.xml",    "qr abc q.bmp",                 "adenda E1.xml", "--password-file clave.txt makecert empresa",
      "--help",                   "sign --help",                  "--version",
  };
  for (const auto& command : commands) {
    for (const std::string sink : {" > /dev/full", " >&-"}) {
      const std::string args = command + sink;
      EXPECT_EQ(cli(args), 1) << args;
      EXPECT_NE(err().find("xcrypto: cannot write standard output: "), std::string::npos) << args << ": " << err();
    }
  }
}

// --help is help only where an option may stand; elsewhere it is a value.
TEST_F(CliOutcomeTest, HelpOnlyWhereAnOptionMayStand) {
  for (const char* name : {"E1.xml", "E2.xml", "E9.xml"}) xctest::writeText(scratch.file(name), "<CFE>1</CFE>");
  xctest::writeText(scratch.file("cfe.xml"), "<EnvioCFE>" + xctest::sampleCfe(5) + "</EnvioCFE>");
  const Outcome cases[] = {
      {"adenda E1.xml --obs --help", 0, scratch.file("E1AD.xml") + "\n", ""},
      {"adenda E2.xml --notes -h --obs x", 0, scratch.file("E2AD.xml") + "\n", ""},
      {ctx + "sign --tag --help cfe.xml", 1, "", "xcrypto: sign: cfe.xml not signed: no complete element --help in the document\n"},
      {"context --cert empresa.pem", 2, "", "xcrypto: --cert goes before the command\nusage: xcrypto context\n"},
      {"digest --bogus", 2, "", "xcrypto: unknown option --bogus\nusage: xcrypto digest [FILE]\n"},
  };
  for (const auto& c : cases) check(c);
  // Help where an option may stand: the command's synopsis, nothing done.
  struct Help {
    std::string args, synopsis;
  } helps[] = {
      {"adenda --help", "adenda FILE"},
      {"adenda E9.xml -h", "adenda FILE"},
      {"sign cfe.xml --help", "sign [--tag CFE]"},
      {"--help sign", "sign [--tag CFE]"},
  };
  for (const auto& h : helps) {
    std::string out;
    EXPECT_EQ(cli(h.args, &out), 0) << h.args;
    EXPECT_EQ(out.rfind("usage: xcrypto " + h.synopsis, 0), 0u) << h.args << ": " << out;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.file("E9AD.xml")));
  EXPECT_NE(xc::readstringfromfile(scratch.file("E1AD.xml")).find("<Observaciones>--help</Observaciones>\n<Notas></Notas>"),
            std::string::npos);
  EXPECT_NE(xc::readstringfromfile(scratch.file("E2AD.xml")).find("<Observaciones>x</Observaciones>\n<Notas>-h</Notas>"),
            std::string::npos);
}

TEST_F(CliOutcomeTest, VersionOfToolAndLibrary) {
  const std::string version = std::to_string(XCRYPTO_VERSION_MAJOR) + "." + std::to_string(XCRYPTO_VERSION_MINOR) +
                              "." + std::to_string(XCRYPTO_VERSION_PATCH);
  EXPECT_EQ(version, XCRYPTO_VERSION_STRING);
  EXPECT_EQ(std::string(xc::version()), XCRYPTO_VERSION_STRING);
  check({"--version", 0, std::string("xcrypto ") + XCRYPTO_VERSION_STRING + "\n", ""});
}

}  // namespace
