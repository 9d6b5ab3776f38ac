// The inter-company envelope with addendum: its bytes for a signed CFE (whose
// signature xmlsec1 still accepts once taken out), the values it trims or
// keeps, the output path rule, and the adenda and digest commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <vector>

#include "capture.h"
#include "checkers.h"
#include "documents/adenda.h"
#include "environment_guard.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

namespace fs = std::filesystem;
using xctest::ScratchDir;
using xctest::TestPki;

// lines joins the lines of a text with single line feeds, none after the last.
std::string lines(const std::vector<std::string>& each) {
  std::string out;
  for (size_t i = 0; i < each.size(); ++i) out += (i ? "\n" : "") + each[i];
  return out;
}

// The envelope as its receiver reads it, line by line, from the values that
// vary.
struct Envelope {
  std::string rut, ruc, id, fecha, cert, cfe, obs, notes;
  std::string text() const {
    return lines({
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<EnvioCFE_entreEmpresas version=\"1.0\" xmlns=\"http://cfe.dgi.gub.uy\">",
        "<Caratula version=\"1.0\">",
        "<RutReceptor>" + rut + "</RutReceptor>",
        "<RUCEmisor>" + ruc + "</RUCEmisor>",
        "<Idemisor>" + id + "</Idemisor>",
        "<CantCFE>1</CantCFE>",
        "<Fecha>" + fecha + "</Fecha>",
        "<X509Certificate>" + cert + "</X509Certificate>",
        "</Caratula>",
        "<CFE_Adenda>",
        cfe,
        "<Adenda>",
        "<Observaciones>" + obs + "</Observaciones>",
        "<Notas>" + notes + "</Notas>",
        "</Adenda>",
        "</CFE_Adenda>",
        "</EnvioCFE_entreEmpresas>",
    });
  }
};

// A stored envelope of one CFE as the application keeps it, in Latin-1
// before signing: blanks around every value of the cover and around the
// receiver's document number, inner line feeds in the CFE.
std::string storedEnvelope(const std::string& certificate) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<EnvioCFE version=\"1.0\" xmlns=\"http://cfe.dgi.gub.uy\">\n"
         "<Caratula version=\"1.0\">\n"
         "<RutReceptor>211234560011</RutReceptor>\n"
         "<RUCEmisor>  214563210012 </RUCEmisor>\n"
         "<Idemisor> 17  </Idemisor>\n"
         "<CantCFE>1</CantCFE>\n"
         "<Fecha> 2026-12-22T10:15:00-03:00 </Fecha>\n"
         "<X509Certificate> " + certificate + " </X509Certificate>\n"
         "</Caratula>\n"
         "<CFE version=\"1.0\">\n<eFact>\n<Encabezado>\n<IdDoc>\n"
         "<TipoCFE>111</TipoCFE>\n<Serie>A</Serie>\n<Nro>1234</Nro>\n<FchEmis>2026-12-22</FchEmis>\n</IdDoc>\n"
         "<Emisor><RUCEmisor>214563210012</RUCEmisor><RznSoc>Empresa \xD1" "and\xFA S.A.</RznSoc></Emisor>\n"
         "<Receptor><TipoDocRecep>2</TipoDocRecep><DocRecep> 211234560011 </DocRecep></Receptor>\n"
         "</Encabezado>\n<Detalle><Item><NroLinDet>1</NroLinDet><NomItem>Caf\xE9 molido</NomItem></Item></Detalle>\n"
         "</eFact>\n</CFE>\n"
         "</EnvioCFE>\n";
}

class AdendaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    ASSERT_EQ(scratch.path().find('.'), std::string::npos) << "the scratch folder's path must hold no dot";
    ASSERT_FALSE(xc::xCrypCreate(pki.company.pem, pki.company.password).empty());
    signedSource = xc::xCryptoSign(1, storedEnvelope(xc::_xCryptoPub->x509certificate()), "CFE", 0);
    ASSERT_FALSE(signedSource.empty());
  }
  void TearDown() override { xc::xCrypClose(); }

  // place writes a source file below the scratch folder, making its folders.
  std::string place(const std::string& relative, const std::string& content) {
    std::string path = scratch.file(relative);
    fs::create_directories(fs::path(path).parent_path());
    xctest::writeText(path, content);
    return path;
  }

  const TestPki& pki = TestPki::get();
  ScratchDir scratch;
  std::string signedSource;  // storedEnvelope, signed: UTF-8
};

TEST_F(AdendaTest, SignedCfeTravelsUnchanged) {
  std::string source = place("ACEPTADS/E111A1234.xml", signedSource);
  xc::xAdenda(source, "Entrega en dep\xF3sito", "Pago a 30 d\xED" "as");
  auto written = xc::platform::readFile(scratch.file("E111A1234AD.xml"));
  ASSERT_TRUE(written);

  const std::string cfe = xc::gettoken(signedSource, "CFE", 1);
  const Envelope want{"211234560011", "214563210012", "17", " 2026-12-22T10:15:00-03:00 ",
                      " " + xc::_xCryptoPub->x509certificate() + " ", cfe,
                      "Entrega en dep\xC3\xB3sito", "Pago a 30 d\xC3\xAD" "as"};
  EXPECT_EQ(*written, want.text());
  EXPECT_FALSE(written->ends_with("\n"));

  // The CFE is the source's byte for byte: its UTF-8 letters are not converted
  // again, and its signature still verifies as a document of its own.
  const std::string carried = xc::gettoken(*written, "CFE", 1);
  EXPECT_EQ(carried, cfe);
  EXPECT_NE(carried.find("Empresa \xC3\x91" "and\xC3\xBA"), std::string::npos);
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(carried, "--trusted-pem " + pki.caPem, &log)) << log;
  EXPECT_EQ(xc::xGetDigest(*written), xc::xGetDigest(signedSource));
}

// Envelopes of sources that are not signed: which values are taken, trimmed,
// kept or left empty.
TEST_F(AdendaTest, ValuesOfTheCover) {
  const std::string cfe1 = "<CFE version=\"1.0\">\n<Nro>1</Nro>\n</CFE>";
  const std::string cfe2 = "<CFE version=\"1.0\">\n<Nro>2</Nro>\n</CFE>";
  struct Case {
    std::string label, source, obs, notes;
    Envelope want;
  } cases[] = {
      {"two CFEs: the first only, CantCFE still 1",
       "<EnvioCFE><Caratula><RUCEmisor>214563210012</RUCEmisor><Idemisor>3</Idemisor></Caratula>" + cfe1 + "\n" + cfe2 +
           "</EnvioCFE>",
       "", "", {"", "214563210012", "3", "", "", cfe1, "", ""}},
      {"blanks trimmed from three values, kept in Fecha and X509Certificate",
       "<DocRecep>  21  </DocRecep><RUCEmisor> 22 </RUCEmisor><Idemisor> 23 </Idemisor>"
       "<Fecha>  2026-12-22 </Fecha><X509Certificate> MIIB </X509Certificate>" + cfe1,
       "", "", {"21", "22", "23", "  2026-12-22 ", " MIIB ", cfe1, "", ""}},
      {"only blanks (character 32) are trimmed",
       "<DocRecep>\t21\n</DocRecep>" + cfe1, "", "", {"\t21\n", "", "", "", "", cfe1, "", ""}},
      {"first element of each name, the CFE_Adenda element passed over",
       "<CFE_Adenda><X/></CFE_Adenda><Fecha>1</Fecha><Fecha>2</Fecha>" + cfe2 + cfe1,
       "", "", {"", "", "", "1", "", cfe2, "", ""}},
      {"no element at all: every value and line 12 empty", "<otro/>", "", "", {"", "", "", "", "", "", "", ""}},
      {"observations and notes in Latin-1 become UTF-8, not escaped",
       cfe1, "A&B <b>\xD1", "\xFC", {"", "", "", "", "", cfe1, "A&B <b>\xC3\x91", "\xC3\xBC"}},
      {"values copied as they stand, no conversion",
       "<RUCEmisor>\xE9</RUCEmisor><Fecha>&amp;</Fecha>", "", "", {"", "\xE9", "", "&amp;", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    std::string source = place("E1.xml", c.source);
    xc::xAdenda(source, c.obs, c.notes);
    auto written = xc::platform::readFile(scratch.file("E1AD.xml"));
    ASSERT_TRUE(written) << c.label;
    EXPECT_EQ(*written, c.want.text()) << c.label;
  }
}

TEST_F(AdendaTest, NamespaceIsTheSetting) {
  {
    xctest::EnvironmentGuard environment(xctest::copyOfDefault());
    xc::platform::settings().cfeNamespace = "urn:cfe:prueba";
    xc::xAdenda(place("E1.xml", "<CFE/>"), "", "");
  }
  auto written = xc::platform::readFile(scratch.file("E1AD.xml"));
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("\n<EnvioCFE_entreEmpresas version=\"1.0\" xmlns=\"urn:cfe:prueba\">\n"), std::string::npos);
}

// The inputs lie in the folder "in" of the scratch folder, so that every
// envelope their names lead to would land inside the scratch folder, the
// folder's own ("inAD.xml") included; the scratch folder holds nothing but
// the empty "in" afterwards, and no envelope stands where the path rule says.
TEST_F(AdendaTest, MissingInputWritesNothing) {
  fs::create_directory(scratch.file("in"));
  const std::string inputs[] = {
      scratch.file("in/ACEPTADS/E1.xml"),
      scratch.file("in/E2.xml"),
      scratch.file("in"),  // a folder is no file
  };
  for (const std::string& input : inputs) {
    xc::xAdenda(input, "obs", "notas");
    EXPECT_FALSE(fs::exists(xc::xAdendaPath(input))) << input;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
    left.push_back(fs::relative(entry.path(), scratch.path()).string());
  EXPECT_EQ(left, std::vector<std::string>{"in"});
}

TEST_F(AdendaTest, ReplacesAnEarlierEnvelope) {
  xctest::writeText(scratch.file("E1AD.xml"), "older and longer than the new envelope ....................");
  xc::xAdenda(place("E1.xml", "<CFE/>"), "", "");
  auto written = xc::platform::readFile(scratch.file("E1AD.xml"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rfind("<?xml", 0), 0u);
  EXPECT_TRUE(written->ends_with("</EnvioCFE_entreEmpresas>"));
}

// --- The output path ---------------------------------------------------------------

struct PathCase {
  const char* input;
  const char* want;
};

class AdendaPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(AdendaPathTest, CutsAtTheFirstDotAndDropsTheAceptadsFolders) { EXPECT_EQ(xc::xAdendaPath(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Paths, AdendaPathTest,
    ::testing::Values(
        // The worked Windows paths.
        PathCase{"C:\\cfe\\ACEPTADS\\mayo\\E101A123.xml", "C:\\cfe\\E101A123AD.xml"},
        PathCase{"C:\\cfe\\E101A123.xml", "C:\\cfe\\E101A123AD.xml"},
        PathCase{"C:\\cfe.old\\E1.xml", "C:\\cfeAD.xml"},
        // ACEPTADS in any letter case, and folders that only begin with it.
        PathCase{"C:\\cfe\\Aceptads\\E1.xml", "C:\\cfe\\E1AD.xml"},
        PathCase{"C:\\cfe\\aceptads\\mayo\\dia\\E1.xml", "C:\\cfe\\E1AD.xml"},
        PathCase{"C:\\cfe\\ACEPTADS_OLD\\E1.xml", "C:\\cfe\\E1AD.xml"},
        PathCase{"C:\\a\\ACEPTADS\\b\\ACEPTADS\\E1.xml", "C:\\a\\E1AD.xml"},
        PathCase{"C:\\cfe\\XACEPTADS\\E1.xml", "C:\\cfe\\XACEPTADS\\E1AD.xml"},
        PathCase{"C:\\cfe\\E1.ACEPTADS.xml", "C:\\cfe\\E1AD.xml"},
        // "/" counts like "\".
        PathCase{"/srv/cfe/ACEPTADS/mayo/E101A123.xml", "/srv/cfe/E101A123AD.xml"},
        PathCase{"/srv/cfe/aceptads_old/E1.xml", "/srv/cfe/E1AD.xml"},
        PathCase{"/srv/cfe/E101A123.xml", "/srv/cfe/E101A123AD.xml"},
        PathCase{"C:/cfe\\ACEPTADS/mayo\\E1.xml", "C:/cfe\\E1AD.xml"},
        PathCase{"ACEPTADS/E1.xml", "ACEPTADS/E1AD.xml"},
        PathCase{"/ACEPTADS/E1.xml", "/E1AD.xml"},
        // The first dot anywhere cuts the path, a leading "./" too.
        PathCase{"/srv/x.y/ACEPTADS/E1.xml", "/srv/xAD.xml"},
        PathCase{"E1.firmado.xml", "E1AD.xml"},
        PathCase{"./E1.xml", "AD.xml"},
        // No dot at all: the whole path is the stem.
        PathCase{"C:\\cfe\\E101A123", "C:\\cfe\\E101A123AD.xml"},
        PathCase{"/srv/cfe/ACEPTADS/E1", "/srv/cfe/E1AD.xml"},
        PathCase{"", "AD.xml"}));

// The envelope lands where the rule says, on a real folder tree.
TEST_F(AdendaTest, WrittenWhereThePathRuleSays) {
  struct Case {
    std::string source, want;
  } cases[] = {
      {"ACEPTADS/mayo/E101A123.xml", "E101A123AD.xml"},
      {"aceptads/E102A1.xml", "E102A1AD.xml"},
      {"ACEPTADS_OLD/E103A1.xml", "E103A1AD.xml"},
      {"sub/E104A1.xml", "sub/E104A1AD.xml"},
      {"sub/E105A1", "sub/E105A1AD.xml"},
  };
  for (const auto& c : cases) {
    std::string source = place(c.source, "<CFE/>");
    EXPECT_EQ(xc::xAdendaPath(source), scratch.file(c.want));
    xc::xAdenda(source, "", "");
    EXPECT_TRUE(xc::platform::fileExists(scratch.file(c.want))) << c.source;
  }
}

// --- The digest reader -------------------------------------------------------------------

TEST(GetDigestTest, GivesTheFirstDigestValueUnchanged) {
  struct Case {
    std::string document, want;
  } cases[] = {
      {"", ""},
      {"<CFE><Nro>1</Nro></CFE>", ""},
      {"<a><DigestValue>AbC+/=</DigestValue><DigestValue>x</DigestValue></a>", "AbC+/="},
      {"<DigestValueX>no</DigestValueX><DigestValue> y </DigestValue>", " y "},
      {"<DigestValue></DigestValue>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xc::xGetDigest(c.document), c.want) << c.document;
}

// --- The commands ----------------------------------------------------------------------

// quoted gives the argument in single quotes for the shell.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST_F(AdendaTest, AdendaAndDigestCommandsWriteTheAddendumOrTheDigestWithTheirStatuses) {
  const std::string source = place("ACEPTADS/E111A1234.xml", signedSource);
  const std::string digest = xc::xGetDigest(signedSource);
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string file;    // written by the command, when not empty
    std::string holds;   // a line that file holds
  } cases[] = {
      {"adenda " + quoted(source) + " --obs 'Entrega en dep\xC3\xB3sito' --notes '\xC3\x91'", 0,
       scratch.file("E111A1234AD.xml") + "\n", "E111A1234AD.xml",
       "\n<Observaciones>Entrega en dep\xC3\xB3sito</Observaciones>\n<Notas>\xC3\x91</Notas>\n"},
      {"adenda " + quoted(scratch.file("otro.xml")), 1, "", "", ""},
      {"adenda", 2, "", "", ""},
      {"adenda a.xml b.xml", 2, "", "", ""},
      {"adenda " + quoted(source) + " --obs", 2, "", "", ""},
      {"digest " + quoted(source), 0, digest + "\n", "", ""},
      {"digest < " + quoted(source), 0, digest + "\n", "", ""},
      {"digest /dev/null", 1, "", "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(xctest::run(std::string(XCRYPTO_CLI) + " " + c.args + " 2>/dev/null", &out), c.status) << c.args;
    EXPECT_EQ(out, c.out) << c.args;
    if (c.file.empty()) continue;
    auto written = xc::platform::readFile(scratch.file(c.file));
    ASSERT_TRUE(written) << c.args;
    EXPECT_NE(written->find(c.holds), std::string::npos) << *written;
    EXPECT_EQ(xc::gettoken(*written, "CFE", 1), xc::gettoken(signedSource, "CFE", 1));
  }
}

// --- The outcome of the write ---------------------------------------------------------

TEST_F(AdendaTest, WriteAdendaGivesTheOutcome) {
  place("E1.xml", "<CFE/>");
  place("E2.xml", std::string(100, 'x'));
  place("E3.xml", "<CFE/>");
  fs::create_directories(scratch.file("E3AD.xml"));  // a folder where the envelope goes
  auto& settings = xc::platform::settings();
  const auto saved = settings.maxDocumentBytes;
  settings.maxDocumentBytes = 50;
  struct Case {
    std::string source;
    xc::AdendaStatus status;
    std::string reason;
  } cases[] = {
      {"E1.xml", xc::AdendaStatus::kWritten, ""},
      {"E0.xml", xc::AdendaStatus::kNoSource, "no such file"},
      {"E2.xml", xc::AdendaStatus::kSourceUnreadable, "larger than 50 bytes"},
      {"E3.xml", xc::AdendaStatus::kNotWritten, "a folder, not a file"},
  };
  for (const auto& c : cases) {
    const xc::AdendaOutcome outcome = xc::writeAdenda(scratch.file(c.source), "", "");
    EXPECT_EQ(outcome.status, c.status) << c.source;
    EXPECT_EQ(outcome.reason, c.reason) << c.source;
    EXPECT_EQ(outcome.path, xc::xAdendaPath(scratch.file(c.source))) << c.source;
  }
  settings.maxDocumentBytes = saved;
  EXPECT_TRUE(fs::is_regular_file(scratch.file("E1AD.xml")));
  EXPECT_FALSE(fs::exists(scratch.file("E0AD.xml")));
  EXPECT_FALSE(fs::exists(scratch.file("E2AD.xml")));
}

// The command makes a relative path absolute and lexically normal before the
// path rule, so that two CFEs of one name in different folders keep apart,
// and prints where the envelope landed.
TEST_F(AdendaTest, CommandTakesRelativePathsWhereTheyPoint) {
  place("w/ACEPTADS/E101A123.xml", "<CFE>w</CFE>");
  place("cfe/ACEPTADS/mayo/E101A123.xml", "<CFE>cfe</CFE>");
  struct Case {
    std::string args, landed, cfe;
  } cases[] = {
      {"adenda ./ACEPTADS/E101A123.xml", scratch.file("w/E101A123AD.xml"), "<CFE>w</CFE>"},
      {"adenda ../cfe/ACEPTADS/mayo/E101A123.xml", scratch.file("cfe/E101A123AD.xml"), "<CFE>cfe</CFE>"},
      {"adenda ACEPTADS/../ACEPTADS/./E101A123.xml", scratch.file("w/E101A123AD.xml"), "<CFE>w</CFE>"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(xctest::run("cd w && " + std::string(XCRYPTO_CLI) + " " + c.args, &out), 0) << c.args;
    EXPECT_EQ(out, c.landed + "\n") << c.args;
    EXPECT_EQ(xc::gettoken(xc::readstringfromfile(c.landed), "CFE", 1), c.cfe) << c.args;
  }
  EXPECT_FALSE(fs::exists(scratch.file("w/AD.xml")));
}

// runUnprivileged runs a shell command as a user without root's powers
// (root ignores the permissions the test sets) and gives its exit status.
int runUnprivileged(const std::string& command) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const uid_t nobody = 65534;
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(125);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(126);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed write is a failure, also when an earlier envelope stands there.
TEST_F(AdendaTest, CommandReportsAFailedWriteOverAStaleEnvelope) {
  const std::string source = place("locked/E1.xml", "<CFE/>");
  const std::string stale = place("locked/E1AD.xml", "stale");
  fs::create_directories(scratch.file("out"));
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(scratch.file("out").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(stale.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(scratch.file("locked").c_str(), 0555), 0);
  const int status = runUnprivileged(std::string(XCRYPTO_CLI) + " adenda " + quoted(source) + " >" +
                                     scratch.file("out/out.txt") + " 2>" + scratch.file("out/err.txt"));
  ::chmod(scratch.file("locked").c_str(), 0755);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(xc::readstringfromfile(scratch.file("out/out.txt")), "");
  EXPECT_EQ(xc::readstringfromfile(scratch.file("out/err.txt")),
            "xcrypto: adenda: cannot write the envelope " + stale + ": Permission denied\n");
  EXPECT_EQ(xc::readstringfromfile(stale), "stale");
}

}  // namespace
