// DGI's formats on many threads at once: the schemas loaded on first use and
// shared, answers read with their signature checked, and envelope numbers
// reserved with none given twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "capture.h"
#include "dgi_answers.h"
#include "dgi_material.h"
#include "formats/answers.h"
#include "formats/envelope.h"
#include "formats/validation.h"
#include "test_pki.h"

namespace {

constexpr int kThreads = 8;

TEST(FormatsThreads, ValidationSharesTheSchemasFromTheFirstUse) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string good = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  std::string bad = good;
  bad.replace(bad.find("<DGICFE:CantCFE>8<"), 18, "<DGICFE:CantCFE>X<");
  const std::string report = xctest::dgiSample("Rep_219000090011_20120511_01_Ej_Mod_27032014.xml");
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!xc::formats::validate(good, xctest::dgiSchemas()).ok()) ++wrong[t];
        const auto v = xc::formats::validate(bad, xctest::dgiSchemas());
        if (v.ok() || v.errors.size() != 1 || v.errors[0].path != "/EnvioCFE/Caratula/CantCFE") ++wrong[t];
        if (!xc::formats::validate(report, xctest::dgiSchemas()).ok()) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(FormatsThreads, ValidateAllKeepsTheOrderOfTheDocuments) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string good = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  const std::string cae = xctest::dgiSample("CAE_219999830019_90120000194_e-Ticket.xml");
  std::vector<std::string_view> documents;
  const std::string_view kinds[] = {cae, good, "<x"};
  for (int i = 0; i < 60; ++i) documents.push_back(kinds[i % 3]);
  for (unsigned threads : {0u, 1u, 4u}) {
    const auto verdicts = xc::formats::validateAll(documents, xctest::dgiSchemas(), threads);
    ASSERT_EQ(verdicts.size(), documents.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(verdicts[i].ok(), i % 3 == 1);
      EXPECT_EQ(verdicts[i].schema, i % 3 == 0 ? "CAE.xsd" : i % 3 == 1 ? "EnvioCFE.xsd" : "");
    }
  }
  EXPECT_TRUE(xc::formats::validateAll({}, xctest::dgiSchemas()).empty());
}

TEST(FormatsThreads, AnswersAreReadAndCheckedAtOnce) {
  const auto& pki = xctest::TestPki::get();
  const std::string genuine = xctest::signWithXmlsec(
      xctest::ackSobre("<Estado>AS</Estado><ParamConsulta><Token>dG9rZW4=</Token><Fechahora>2026-12-22T10:15:00-03:00"
                       "</Fechahora></ParamConsulta>"),
      pki.dgi.keyPem, pki.dgi.pem);
  const std::string forged = xctest::signWithXmlsec(xctest::ackSobre("<Estado>AS</Estado>"), pki.company.keyPem,
                                                    pki.company.pem);
  const xc::formats::AnswerOptions options{pki.dgi.pem};
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!xc::formats::readDgiAnswer(genuine, options).accepted()) ++wrong[t];
        if (xc::formats::readDgiAnswer(forged, options).accepted()) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(FormatsThreads, NoEnvelopeNumberIsGivenTwice) {
  xctest::ScratchDir scratch;
  constexpr int kEach = 25;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every third call takes two numbers at once.
        const std::size_t count = i % 3 == 0 ? 2 : 1;
        if (auto first = xc::formats::reserveIdemisor(count, std::nullopt, scratch.path()))
          for (std::size_t k = 0; k < count; ++k) got[t].push_back(*first + k);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  size_t total = 0;
  for (const auto& numbers : got) {
    total += numbers.size();
    all.insert(numbers.begin(), numbers.end());
  }
  EXPECT_EQ(all.size(), total);
  EXPECT_EQ(total, static_cast<size_t>(kThreads) * (kEach + (kEach + 2) / 3));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), total);
  EXPECT_EQ(xc::readstringfromfile(scratch.file("_dgiidemisor.txt")), std::to_string(total) + "\n");
}

}  // namespace
