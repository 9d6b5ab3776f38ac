// Every fuzz target's seed corpus (fuzz/corpus/NAME) and every input that
// once made it fail (fuzz/regressions/NAME), replayed through the target's
// own harness in the normal builds: a harness check that fails is the
// input's failure (the harness's check throws here, where the fuzzer aborts),
// a fault is caught by the sanitizer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/support.h"

extern "C" {
int xcfuzzAcks(const uint8_t*, size_t);
int xcfuzzAnswers(const uint8_t*, size_t);
int xcfuzzCapi(const uint8_t*, size_t);
int xcfuzzContainers(const uint8_t*, size_t);
int xcfuzzConvert(const uint8_t*, size_t);
int xcfuzzDgiService(const uint8_t*, size_t);
int xcfuzzDocuments(const uint8_t*, size_t);
int xcfuzzElements(const uint8_t*, size_t);
int xcfuzzMail(const uint8_t*, size_t);
int xcfuzzReceive(const uint8_t*, size_t);
int xcfuzzReportEntry(const uint8_t*, size_t);
int xcfuzzRules(const uint8_t*, size_t);
int xcfuzzSignSoap(const uint8_t*, size_t);
int xcfuzzSignXml(const uint8_t*, size_t);
int xcfuzzTriple(const uint8_t*, size_t);
int xcfuzzValidate(const uint8_t*, size_t);
int xcfuzzVerify(const uint8_t*, size_t);
}

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }

constexpr Target kTargets[] = {
    {"acks", xcfuzzAcks},           {"answers", xcfuzzAnswers},     {"capi", xcfuzzCapi},
    {"containers", xcfuzzContainers}, {"convert", xcfuzzConvert},   {"dgi_service", xcfuzzDgiService},
    {"documents", xcfuzzDocuments}, {"elements", xcfuzzElements},   {"report_entry", xcfuzzReportEntry},
    {"mail", xcfuzzMail},           {"receive", xcfuzzReceive},     {"rules", xcfuzzRules},
    {"sign_soap", xcfuzzSignSoap},
    {"sign_xml", xcfuzzSignXml},    {"triple", xcfuzzTriple},       {"validate", xcfuzzValidate},
    {"verify", xcfuzzVerify},
};

const fs::path kFuzzFolder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";

std::vector<fs::path> inputsOf(const std::string& name) {
  std::vector<fs::path> out;
  for (const char* folder : {"corpus", "regressions"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kFuzzFolder / folder / name, ec))
      if (entry.is_regular_file()) out.push_back(entry.path());
  }
  return out;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedsAndRegressionsPass) {
  const Target& target = GetParam();
  const std::vector<fs::path> inputs = inputsOf(target.name);
  ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << target.name << " in " << kFuzzFolder;
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    } catch (const xcfuzz::HarnessFailure& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
}

// A failed check reaches the test as a failure with its text, not as a
// return value that the harnesses never set.
TEST(FuzzReplayCheck, AFailedCheckIsSeen) {
  EXPECT_NO_THROW(xcfuzz::check(true, "holds"));
  try {
    xcfuzz::check(false, "a wrong answer", "\x01z");
    ADD_FAILURE() << "a failed check went unseen";
  } catch (const xcfuzz::HarnessFailure& failure) {
    EXPECT_STREQ(failure.what(), "xcfuzz: check failed: a wrong answer\n  detail (2 bytes): 01 7a\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
