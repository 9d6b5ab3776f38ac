// xcrypto sign --output-dir: many files signed at once, each as the tool
// signs it alone, one line a file, never a partial file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "checkers.h"
#include "cli_fixture.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

namespace fs = std::filesystem;
using xctest::run;

// The tool run with the certificate in the scratch folder; standard error
// goes to err.txt.
class SignBatchTest : public xctest::CliFixture {
 protected:
  SignBatchTest() : CliFixture({}, "--cert empresa.pem --password-file clave.txt ") {}
  void SetUp() override {
    CliFixture::SetUp();
    fs::create_directory(scratch.file("sobres"));
  }
  // documents writes n envelopes sobres/s1.xml ... and gives their names.
  std::vector<std::string> documents(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      names.push_back("sobres/s" + std::to_string(i) + ".xml");
      xctest::writeText(scratch.file(names.back()), "<EnvioCFE>\n" + xctest::sampleCfe(i) + "\n</EnvioCFE>");
    }
    return names;
  }
  static std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += " " + n;
    return out;
  }
};

TEST_F(SignBatchTest, EachFileIsSignedAsAloneWithOneLineInOrder) {
  const auto names = documents(12);
  std::string out;
  ASSERT_EQ(cli("sign --output-dir firmados --jobs 4 --include-cert" + joined(names), &out), 0) << err();
  std::string want;
  for (const auto& n : names) want += n + ": signed\n";
  EXPECT_EQ(out, want);
  for (const auto& n : names) {
    std::string alone;
    ASSERT_EQ(cli("sign " + n, &alone), 0) << err();
    EXPECT_EQ(xc::readstringfromfile(scratch.file("firmados/" + fs::path(n).filename().string())), alone) << n;
  }
  // Mode and tag pass through: mode 2 signs each file as one element.
  ASSERT_EQ(cli("sign --mode 2 --tag EnvioCFE --output-dir dos" + joined(names), &out), 0) << err();
  std::string alone;
  ASSERT_EQ(cli("sign --mode 2 --tag EnvioCFE " + names[0], &alone), 0);
  EXPECT_EQ(xc::readstringfromfile(scratch.file("dos/s1.xml")), alone);
}

// The largest files are started first; the lines and the files are the same
// whatever the order the threads take them in.
TEST_F(SignBatchTest, FilesOfEverySizeKeepTheirLinesInTheOrderGiven) {
  std::vector<std::string> names;
  for (int i = 1; i <= 9; ++i) {
    names.push_back("sobres/t" + std::to_string(i) + ".xml");
    std::string doc = "<EnvioCFE>\n";
    for (int k = 0; k < (i % 2 == 0 ? 12 - i : i); ++k) doc += xctest::sampleCfe(i * 100 + k) + "\n";
    xctest::writeText(scratch.file(names.back()), doc + "</EnvioCFE>");
  }
  names.push_back("sobres/falta.xml");
  std::string out;
  EXPECT_EQ(cli("sign --output-dir firmados --jobs 3" + joined(names), &out), 1);
  std::string want;
  for (size_t i = 0; i + 1 < names.size(); ++i) want += names[i] + ": signed\n";
  EXPECT_EQ(out.rfind(want, 0), 0u) << out;
  EXPECT_EQ(out.find("sobres/falta.xml: cannot read"), want.size()) << out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    std::string alone;
    ASSERT_EQ(cli("sign " + names[i], &alone), 0) << err();
    EXPECT_TRUE(xc::readstringfromfile(scratch.file("firmados/" + fs::path(names[i]).filename().string())) == alone)
        << names[i];
  }
}

TEST_F(SignBatchTest, FailuresAreReportedAndLeaveNoFile) {
  auto names = documents(3);
  xctest::writeText(scratch.file("sobres/vacio.xml"), "<EnvioCFE></EnvioCFE>");
  names.insert(names.begin() + 1, "sobres/vacio.xml");
  names.push_back("sobres/falta.xml");
  std::string out;
  EXPECT_EQ(cli("sign --output-dir firmados" + joined(names), &out), 1);
  EXPECT_EQ(out,
            "sobres/s1.xml: signed\n"
            "sobres/vacio.xml: not signed: no complete element CFE in the document\n"
            "sobres/s2.xml: signed\n"
            "sobres/s3.xml: signed\n"
            "sobres/falta.xml: cannot read: No such file or directory\n")
      << err();
  EXPECT_EQ(err(), "xcrypto: sign: 2 of 5 files not signed\n");
  EXPECT_FALSE(fs::exists(scratch.file("firmados/vacio.xml")));
  EXPECT_FALSE(fs::exists(scratch.file("firmados/falta.xml")));
  EXPECT_TRUE(fs::exists(scratch.file("firmados/s3.xml")));
  // Nothing else in the folder: no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.file("firmados")), fs::directory_iterator()), 3);
}

// Each file is read in the encoding it declares: a UTF-8 one is signed to the
// bytes its Latin-1 twin is signed to; one whose bytes do not follow its
// declaration is not signed, and its line names the byte.
TEST_F(SignBatchTest, EachFileIsReadInItsDeclaredEncoding) {
  const std::string cfe = xctest::sampleCfe(1);  // Latin-1: "Ñandú", "Café"
  xctest::writeText(scratch.file("sobres/latin1.xml"),
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<EnvioCFE>" + cfe + "</EnvioCFE>");
  xctest::writeText(scratch.file("sobres/utf8.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE>" + xc::ConvertUTF8(cfe) + "</EnvioCFE>");
  xctest::writeText(scratch.file("sobres/mal.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE>" + cfe + "</EnvioCFE>");
  std::string out;
  EXPECT_EQ(cli("sign --output-dir firmados sobres/latin1.xml sobres/utf8.xml sobres/mal.xml", &out), 1);
  const size_t badAt = 49 + cfe.find('\xD1');
  EXPECT_EQ(out,
            "sobres/latin1.xml: signed\n"
            "sobres/utf8.xml: signed\n"
            "sobres/mal.xml: not signed: it is not UTF-8 text (byte " +
                std::to_string(badAt) + " is 0xD1) although it declares UTF-8\n")
      << err();
  EXPECT_EQ(xc::readstringfromfile(scratch.file("firmados/utf8.xml")),
            xc::readstringfromfile(scratch.file("firmados/latin1.xml")));
  EXPECT_FALSE(fs::exists(scratch.file("firmados/mal.xml")));
}

TEST_F(SignBatchTest, TheInputIsNeverReplaced) {
  const auto names = documents(1);
  const std::string before = xc::readstringfromfile(scratch.file(names[0]));
  std::string out;
  EXPECT_EQ(cli("sign --output-dir sobres " + names[0], &out), 1);
  EXPECT_EQ(out, names[0] + ": not signed: the output would replace the input\n");
  EXPECT_EQ(xc::readstringfromfile(scratch.file(names[0])), before);
}

TEST_F(SignBatchTest, MisusedOptionsAreUsageErrorsAndWriteNothing) {
  documents(2);
  for (std::string args : {"sign --output-dir firmados", "sign --jobs 2 sobres/s1.xml", "sign --output-dir d --jobs 0 sobres/s1.xml",
                           "sign --output-dir d --jobs x sobres/s1.xml", "sign --output-dir d - ",
                           "sign --output-dir d sobres/s1.xml otra/s1.xml"}) {
    EXPECT_EQ(cli(args), 2) << args;
    EXPECT_FALSE(fs::exists(scratch.file("d"))) << args;
  }
}

TEST_F(SignBatchTest, ProgressLineOnATerminal) {
  const auto names = documents(20);
  // script gives the tool a terminal for standard output and error.
  std::string out;
  const std::string command = std::string(XCRYPTO_CLI) + " --cert empresa.pem --password-file clave.txt sign --output-dir t" +
                              joined(names);
  ASSERT_EQ(run("script -qec '" + command + "' /dev/null", &out), 0) << out;
  EXPECT_NE(out.find("signing: 20 of 20"), std::string::npos) << out;
  // Without a terminal there is none.
  ASSERT_EQ(cli("sign --output-dir p" + joined(names)), 0);
  EXPECT_EQ(err(), "");
}

}  // namespace
