// Signing throughput: SignXML on documents of 1 to 1,000 CFEs, and the
// canonical signer `xcrypto sign` uses (xCryptoSignCanonical), against the
// bare cost of the cryptography with OpenSSL directly, and against libxmlsec1
// signing the same CFEs in process with its key loaded once, each with
// RSA-SHA1 (the default) and with RSA-SHA256 (the signatureAlgorithm
// setting); and the time per byte of SignXML and getenvtoken on nested start
// tags from 100 KB to 10 MB. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench_documents.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/message.h"
#include "signing/cfe_signature.h"
#include "platform/settings.h"
#include "signing/context.h"
#include "test_pki.h"

#ifdef XCRYPTO_BENCH_XMLSEC
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "xml/xmlsec.h"
#endif

namespace {

const xctest::TestPki& pki() { return xctest::TestPki::get(); }

void openContext() {
  static bool open = [] {
    xc::decpki();
    if (xc::xCrypCreate(pki().company.pem, pki().company.password).empty()) {
      std::fprintf(stderr, "cannot open the crypto context\n");
      std::exit(1);
    }
    return true;
  }();
  (void)open;
}

// useAlgorithm sets the signatureAlgorithm setting for the benchmark that follows.
void useAlgorithm(const char* name) {
  if (!xc::platform::setTextSetting("signatureAlgorithm", name)) {
    std::fprintf(stderr, "cannot set the signature algorithm %s\n", name);
    std::exit(1);
  }
}

void signXml(benchmark::State& state, const char* algorithm) {
  openContext();
  useAlgorithm(algorithm);
  const int count = static_cast<int>(state.range(0));
  const std::string doc = xcbench::envelope(count);
  for (auto _ : state) {
    std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["cfe_bytes"] = static_cast<double>(xcbench::cfe(1).size());
  useAlgorithm("rsa-sha1");
}

void BM_SignXML(benchmark::State& state) { signXml(state, "rsa-sha1"); }
BENCHMARK(BM_SignXML)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SignXMLRsaSha256(benchmark::State& state) { signXml(state, "rsa-sha256"); }
BENCHMARK(BM_SignXMLRsaSha256)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The canonical signer, as `xcrypto sign` signs: each CFE, already in
// canonical form, signed as it stands; with `read`, each CFE carries a
// comment at its end, so that it is checked to the end, read and written
// again in canonical form (the path of a CFE in another form).
void signCanonical(benchmark::State& state, const char* algorithm, bool read = false) {
  openContext();
  useAlgorithm(algorithm);
  const int count = static_cast<int>(state.range(0));
  std::string doc = xcbench::envelope(count);
  if (read)
    for (size_t at = doc.find("</eFact>"); at != std::string::npos; at = doc.find("</eFact>", at + 20))
      doc.insert(at, "<!-- x -->");
  if (xc::xCryptoSignCanonical(1, doc, "CFE", 0).empty()) {
    state.SkipWithError("the canonical signer signed nothing");
    useAlgorithm("rsa-sha1");
    return;
  }
  for (auto _ : state) {
    std::string out = xc::xCryptoSignCanonical(1, doc, "CFE", 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  useAlgorithm("rsa-sha1");
}

void BM_SignXMLCanonical(benchmark::State& state) { signCanonical(state, "rsa-sha1"); }
BENCHMARK(BM_SignXMLCanonical)->Arg(1)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_SignXMLCanonicalRead(benchmark::State& state) { signCanonical(state, "rsa-sha1", true); }
BENCHMARK(BM_SignXMLCanonicalRead)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_SignXMLCanonicalRsaSha256(benchmark::State& state) { signCanonical(state, "rsa-sha256"); }
BENCHMARK(BM_SignXMLCanonicalRsaSha256)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The SOAP envelope of a reception request holding one signed CFE.
void signSoap(benchmark::State& state, const char* algorithm) {
  openContext();
  const std::string payload = xc::xCryptoSign(1, xcbench::envelope(1), "CFE", 0);
  useAlgorithm(algorithm);
  for (auto _ : state) {
    std::string out = xc::_xCryptoPub->SignSoap(payload, "sobre");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  useAlgorithm("rsa-sha1");
}

void BM_SignSoap(benchmark::State& state) { signSoap(state, "rsa-sha1"); }
BENCHMARK(BM_SignSoap)->Unit(benchmark::kMicrosecond);

void BM_SignSoapRsaSha256(benchmark::State& state) { signSoap(state, "rsa-sha256"); }
BENCHMARK(BM_SignSoapRsaSha256)->Unit(benchmark::kMicrosecond);

// Hostile input: n start tags and one end tag. SignXML signs it as one
// element and getenvtoken searches it once, so the time per byte stays the
// same from 100 KB to 10 MB.
std::string nestedStartTags(size_t bytes) {
  std::string doc;
  doc.reserve(bytes + 6);
  while (doc.size() + 5 <= bytes) doc += "<CFE>";
  doc += "</CFE>";
  return doc;
}

void BM_SignXMLNestedStartTags(benchmark::State& state) {
  openContext();
  const std::string doc = nestedStartTags(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_SignXMLNestedStartTags)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

void BM_GetenvtokenNestedStartTags(benchmark::State& state) {
  const std::string doc = nestedStartTags(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out = xc::getenvtoken(doc, "<CFE></CFE>", "CFE", 2);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_GetenvtokenNestedStartTags)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// The cryptography of one CFE with OpenSSL directly: the digest of the
// element, that of a SignedInfo, and one RSA-2048 private operation, with
// SHA-1 or SHA-256.
void openSslPerCfe(benchmark::State& state, const EVP_MD* md) {
  openContext();
  FILE* f = std::fopen(pki().company.keyPem.c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, md);
  const std::string element = xcbench::cfe(1);
  const std::string signedInfo(640, 'x');
  unsigned char digest[EVP_MAX_MD_SIZE], sig[256];
  for (auto _ : state) {
    unsigned int n = 0;
    EVP_Digest(element.data(), element.size(), digest, &n, md, nullptr);
    EVP_Digest(signedInfo.data(), signedInfo.size(), digest, &n, md, nullptr);
    size_t siglen = sizeof sig;
    EVP_PKEY_sign(ctx, sig, &siglen, digest, n);
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
}

void BM_OpenSSLPerCfe(benchmark::State& state) { openSslPerCfe(state, EVP_sha1()); }
BENCHMARK(BM_OpenSSLPerCfe)->Unit(benchmark::kMicrosecond);

void BM_OpenSSLPerCfeRsaSha256(benchmark::State& state) { openSslPerCfe(state, EVP_sha256()); }
BENCHMARK(BM_OpenSSLPerCfeRsaSha256)->Unit(benchmark::kMicrosecond);

#ifdef XCRYPTO_BENCH_XMLSEC
// libxmlsec1 signing one CFE as a document: parse, template, sign, serialise,
// as a program that signs many documents does: the key (with its
// certificate) is loaded once and lent to each document's signature context,
// which gives it back before it is destroyed (a context destroys the key it
// holds), so that no document pays for a copy of the key.
void xmlsecPerCfe(benchmark::State& state, xmlSecTransformId method, xmlSecTransformId digest) {
  openContext();
  if (!xc::xml::xmlsecReady()) {
    state.SkipWithError("libxmlsec1 could not be initialised");
    return;
  }
  xmlSecKeyPtr key = xmlSecCryptoAppKeyLoad(pki().company.keyPem.c_str(), xmlSecKeyDataFormatPem, nullptr,
                                            nullptr, nullptr);
  if (key == nullptr || xmlSecCryptoAppKeyCertLoad(key, pki().company.pem.c_str(), xmlSecKeyDataFormatPem) < 0) {
    state.SkipWithError("libxmlsec1 could not load the key and its certificate");
    if (key != nullptr) xmlSecKeyDestroy(key);
    return;
  }
  // The same bytes our signer digests: the cleaned UTF-8 element with its fixed start tag.
  std::string signedByUs = xc::xCryptoSign(1, xcbench::cfe(1), "CFE", 0);
  std::string element = signedByUs.substr(0, signedByUs.find("<Signature ")) + "</CFE>";
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(element.data(), static_cast<int>(element.size()), "cfe.xml", nullptr, 0);
    xmlNodePtr sign = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, method, nullptr);
    xmlAddChild(xmlDocGetRootElement(doc), sign);
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(sign, digest, nullptr, nullptr, nullptr);
    xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
    xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sign, nullptr);
    xmlNodePtr x509 = xmlSecTmplKeyInfoAddX509Data(keyInfo);
    xmlSecTmplX509DataAddIssuerSerial(x509);
    xmlSecTmplX509DataAddCertificate(x509);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    ctx->signKey = key;  // lent: taken back below
    if (xmlSecDSigCtxSign(ctx, sign) < 0) state.SkipWithError("xmlsec could not sign");
    ctx->signKey = nullptr;
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
  }
  state.SetItemsProcessed(state.iterations());
  xmlSecKeyDestroy(key);
}

void BM_XmlsecPerCfe(benchmark::State& state) { xmlsecPerCfe(state, xmlSecTransformRsaSha1Id, xmlSecTransformSha1Id); }
BENCHMARK(BM_XmlsecPerCfe)->Unit(benchmark::kMicrosecond);

void BM_XmlsecPerCfeRsaSha256(benchmark::State& state) {
  xmlsecPerCfe(state, xmlSecTransformRsaSha256Id, xmlSecTransformSha256Id);
}
BENCHMARK(BM_XmlsecPerCfeRsaSha256)->Unit(benchmark::kMicrosecond);
#endif

// Collects the time of each run (per item) for the ratios: the least over the
// repetitions, which is the least disturbed by the rest of the machine.
// (The same for the time per byte of the runs that count bytes.)
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> perItemSeconds;
  std::map<std::string, double> perByteSeconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      keepLeast(perItemSeconds, run, "items_per_second");
      keepLeast(perByteSeconds, run, "bytes_per_second");
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static void keepLeast(std::map<std::string, double>& least, const Run& run, const char* rate) {
    auto counter = run.counters.find(rate);
    if (counter == run.counters.end() || counter->second.value <= 0) return;
    const std::string name = run.run_name.str();
    const double seconds = 1.0 / counter->second.value;
    auto known = least.find(name);
    if (known == least.end() || seconds < known->second) least[name] = seconds;
  }
};

}  // namespace

int main(int argc, char** argv) {
  xc::platform::setMessageBoxSink([](std::string_view t) { std::fprintf(stderr, "%.*s\n", int(t.size()), t.data()); });
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.perItemSeconds;
  auto us = [&](const std::string& name) { return t.count(name) ? t[name] * 1e6 : 0.0; };
  // Each algorithm: the benchmarks' names end in its suffix.
  for (const auto& [label, suffix] : {std::pair{"RSA-SHA1", ""}, std::pair{"RSA-SHA256", "RsaSha256"}}) {
    const std::string sign = std::string("BM_SignXML") + suffix;
    double ten = us(sign + "/10"), thousand = us(sign + "/1000");
    double openssl = us(std::string("BM_OpenSSLPerCfe") + suffix), xmlsec = us(std::string("BM_XmlsecPerCfe") + suffix);
    std::printf("\n%s per CFE: 1 CFE %.1f us, 10 CFEs %.1f us, 100 CFEs %.1f us, 1000 CFEs %.1f us; SOAP %.1f us\n",
                label, us(sign + "/1"), ten, us(sign + "/100"), thousand, us(std::string("BM_SignSoap") + suffix));
    if (ten > 0 && thousand > 0)
      std::printf("scaling, per CFE at 1000 / at 10:            %.3f (bound 1.20)\n", thousand / ten);
    if (openssl > 0 && thousand > 0)
      std::printf("against OpenSSL directly (RSA + digests):   %.3f (bound 1.15)\n", thousand / openssl);
    // Against libxmlsec1 (its key loaded once): with the direct signer
    // (xCryptoSign) and with the canonical signer `xcrypto sign` uses.
    const double canonical = us(std::string("BM_SignXMLCanonical") + suffix + "/1000");
    if (canonical > 0)
      std::printf("canonical signer per CFE at 1000 CFEs:      %.1f us (1 CFE %.1f us)\n", canonical,
                  us(std::string("BM_SignXMLCanonical") + suffix + "/1"));
    const double read = us(std::string("BM_SignXMLCanonical") + suffix + "Read/3000");
    const double passed = us(std::string("BM_SignXMLCanonical") + suffix + "/3000");
    if (openssl > 0 && passed > 0)
      std::printf("canonical signer at 3000 CFEs / OpenSSL:    %.3f passed through (bound 1.10), %.3f read\n",
                  passed / openssl, read / openssl);
    if (xmlsec > 0) std::printf("libxmlsec1 per CFE (key loaded once):       %.1f us\n", xmlsec);
    if (xmlsec > 0 && thousand > 0)
      std::printf("libxmlsec1 per CFE / ours, direct signer:   %.3f (above 1: ours is faster)\n", xmlsec / thousand);
    if (xmlsec > 0 && canonical > 0)
      std::printf("libxmlsec1 per CFE / ours, canonical signer: %.3f (above 1: ours is faster)\n", xmlsec / canonical);
  }
  const double sha1 = us("BM_SignXML/1000"), sha256 = us("BM_SignXMLRsaSha256/1000");
  if (sha1 > 0 && sha256 > 0) std::printf("RSA-SHA256 per CFE / RSA-SHA1 per CFE:      %.3f\n", sha256 / sha1);
  // Linear time: the time per byte at 10 MB against that at 100 KB.
  auto& b = collector.perByteSeconds;
  for (const char* name : {"BM_SignXMLNestedStartTags", "BM_GetenvtokenNestedStartTags"}) {
    const std::string n(name);
    auto small = b.find(n + "/102400"), large = b.find(n + "/10485760");
    if (small != b.end() && large != b.end())
      std::printf("%s, per byte at 10 MB / at 100 KB: %.3f (linear: about 1)\n", name,
                  large->second / small->second);
  }
  benchmark::Shutdown();
  return 0;
}
