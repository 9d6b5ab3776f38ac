// The conversion and key wrappers, and the toolkit's size-query convention.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "capture.h"
#include "pki/convert.h"
#include "pki/text_codec.h"
#include "pki/toolkit.h"
#include "test_pki.h"

namespace {

TEST(Wrappers, EmptyInputGivesEmptyText) {
  xc::decpki();
  EXPECT_EQ(xc::cnvB64StrFromBytes(""), "");
  EXPECT_EQ(xc::cnvBytesFromB64Str(""), "");
  EXPECT_EQ(xc::cnvHexStrFromBytes(""), "");
  EXPECT_EQ(xc::cnvBytesFromHexStr(""), "");
  EXPECT_EQ(xc::cnvB64StrFromHexStr(""), "");
  EXPECT_EQ(xc::cnvHexStrFromB64Str(""), "");
  EXPECT_EQ(xc::ConvertUTF8(""), "");
  EXPECT_EQ(xc::ConvertLatin1(""), "");
  EXPECT_EQ(xc::rsaReadPrivateKey("", "x").view(), "");
  EXPECT_EQ(xc::rsaReadPublicKey(""), "");
  EXPECT_EQ(xc::rsaReadPrivateKeyInfo("").view(), "");
  EXPECT_EQ(xc::rsaGetPublicKeyFromCert(""), "");
}

TEST(Wrappers, BaseSixtyFourAndHex) {
  struct Case {
    std::string bytes, base64, hex;
  } cases[] = {
      {"ABC", "QUJD", "414243"},
      {"A", "QQ==", "41"},
      {"AB", "QUI=", "4142"},
      {std::string("\0\xFF\x10", 3), "AP8Q", "00FF10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xc::cnvB64StrFromBytes(c.bytes), c.base64);
    EXPECT_EQ(xc::cnvBytesFromB64Str(c.base64), c.bytes);
    EXPECT_EQ(xc::cnvHexStrFromBytes(c.bytes), c.hex);
    EXPECT_EQ(xc::cnvBytesFromHexStr(c.hex), c.bytes);
    EXPECT_EQ(xc::cnvB64StrFromHexStr(c.hex), c.base64);
    EXPECT_EQ(xc::cnvHexStrFromB64Str(c.base64), c.hex);
  }
  EXPECT_EQ(xc::cnvBytesFromHexStr("414243").size(), 3u);
  EXPECT_EQ(xc::cnvBytesFromHexStr("4a4B"), "JK");  // either case
  EXPECT_EQ(xc::cnvBytesFromB64Str("QU\nJD"), "ABC");  // line breaks skipped
  for (std::string bad : {"41424", "4G", "zz"}) EXPECT_EQ(xc::cnvBytesFromHexStr(bad), "") << bad;
  for (std::string bad : {"QUJD!", "Q", "QQ=A", "QQ==="}) EXPECT_EQ(xc::cnvBytesFromB64Str(bad), "") << bad;
}

TEST(Wrappers, Latin1AndUtf8ConvertBothWaysEndingAtZeroAndMarkingTheRest) {
  EXPECT_EQ(xc::ConvertUTF8("a\xD1\xFF"), "a\xC3\x91\xC3\xBF");
  EXPECT_EQ(xc::ConvertUTF8(std::string("ab\0cd", 5)), "ab");  // ends at the zero byte
  EXPECT_EQ(xc::ConvertUTF8(std::string("\0cd", 3)), "");
  EXPECT_EQ(xc::ConvertLatin1("a\xC3\x91\xC3\xBF"), "a\xD1\xFF");
  EXPECT_EQ(xc::ConvertLatin1("\xE2\x82\xAC" "1"), "?1");  // the euro sign is not Latin-1
  EXPECT_EQ(xc::ConvertLatin1("\xC3" "x\x80"), "?x?");    // bytes that are not UTF-8
}

TEST(Wrappers, KeysReadFromFilesMatchTheCertificateAndWorkAsRawRsa) {
  const auto& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::string fromCert = xc::rsaGetPublicKeyFromCert(pki.company.pem);
  ASSERT_FALSE(fromCert.empty());
  xc::SecretText info = xc::rsaReadPrivateKeyInfo(pki.company.keyPem);
  ASSERT_FALSE(info.empty());
  // The public key file and an encrypted PKCS#8 key file, made with openssl.
  ASSERT_EQ(xctest::run("openssl pkey -in " + pki.company.keyPem + " -pubout -out pub.pem 2>/dev/null"), 0);
  ASSERT_EQ(xctest::run("openssl pkcs8 -topk8 -in " + pki.company.keyPem +
                        " -passout pass:secreto -out enc.pem 2>/dev/null"),
            0);
  EXPECT_EQ(xc::rsaReadPublicKey(scratch.file("pub.pem")), fromCert);
  EXPECT_EQ(xc::rsaReadPrivateKey(scratch.file("enc.pem"), "secreto").view(), info.view());
  EXPECT_EQ(xc::rsaReadPrivateKey(scratch.file("enc.pem"), "otra").view(), "");
  EXPECT_EQ(xc::pkiGetLastError(), "Wrong password or damaged key file");
  EXPECT_EQ(xc::pkiErrorLookup(xc::pki::kErrKeyType), "The key is not an RSA key");
  EXPECT_EQ(xc::pkiErrorLookup(999), "");

  // A private key encrypts what its public key decrypts, with raw RSA.
  auto priv = xc::pki::RsaKey::fromText(info);
  auto pub = xc::pki::RsaKey::fromText(fromCert);
  ASSERT_TRUE(priv && pub);
  EXPECT_TRUE(priv->isPrivate());
  EXPECT_FALSE(pub->isPrivate());
  EXPECT_EQ(xc::pki::RSA_KeyBytes(fromCert.c_str()), 256);
  unsigned char block[256];
  const unsigned char msg[] = "mensaje";
  ASSERT_EQ(xc::pki::RSA_EncodeMsg(block, 256, msg, 7, xc::pki::kEncodeSignatureSha1), 0);
  unsigned char original[256];
  std::copy(block, block + 256, original);
  ASSERT_EQ(priv->rawPrivate(block, 256), 0);
  ASSERT_EQ(pub->rawPublic(block, 256), 0);
  EXPECT_TRUE(std::equal(block, block + 256, original));
  EXPECT_LT(pub->rawPrivate(block, 256), 0);  // a public key cannot sign
  EXPECT_LT(priv->rawPrivate(block, 255), 0);  // the block is the key's length
}

TEST(Toolkit, ANullBufferAsksForTheSizeAndAShortOneIsRefused) {
  const unsigned char bytes[] = {1, 2, 3, 4};
  long n = xc::pki::CNV_B64StrFromBytes(nullptr, 0, bytes, 4);
  EXPECT_EQ(n, 8);
  char out[8];
  EXPECT_EQ(xc::pki::CNV_B64StrFromBytes(out, n, bytes, 4), 8);
  EXPECT_EQ(std::string(out, 8), "AQIDBA==");
  EXPECT_EQ(xc::pki::CNV_B64StrFromBytes(out, 4, bytes, 4), -xc::pki::kErrShortBuffer);
  EXPECT_LT(xc::pki::X509_ReadStringFromFile(nullptr, 0, "/no/such/file.pem", 0), 0);
  EXPECT_EQ(xc::pki::X509_QueryCert(nullptr, 0, xctest::TestPki::get().company.pem.c_str(), "otra", 0),
            -xc::pki::kErrParameter);
}

// A certificate read once gives each value that the size-query operation of
// the same purpose gives for its file, and a PKCS#12 key read once is the
// key whose text RSA_ReadPrivateKeyFromPFX gives.
TEST(Toolkit, CertificateAndKeyReadOnceGiveTheSizeQueryValues) {
  namespace pki = xc::pki;
  const xctest::TestPki& test = xctest::TestPki::get();
  auto text = [](auto call) {
    long n = call(nullptr, 0L);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    n = call(out.data(), n);
    return n <= 0 ? std::string() : out.substr(0, static_cast<size_t>(n));
  };
  for (const xctest::TestCert* cert : {&test.company, &test.legacy, &test.noRuc, &test.ecCert, &test.dgi}) {
    const char* file = cert->pem.c_str();
    SCOPED_TRACE(cert->pem);
    long err = -1;
    const std::optional<pki::Certificate> read = pki::Certificate::fromFile(file, &err);
    ASSERT_TRUE(read);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read->base64(), text([&](char* o, long n) { return pki::X509_ReadStringFromFile(o, n, file, 0); }));
    EXPECT_FALSE(read->base64().empty());
    for (long options : {0L, pki::kSerialDecimal})
      EXPECT_EQ(read->serialNumber(options),
                text([&](char* o, long n) { return pki::X509_CertSerialNumber(file, o, n, options); }));
    for (const char* what : {"issuerName", "subjectName", "notBefore", "notAfter", "otra"})
      for (long options : {0L, pki::kQueryLatin1 | pki::kQueryRfc4514})
        EXPECT_EQ(read->query(what, options),
                  text([&](char* o, long n) { return pki::X509_QueryCert(o, n, file, what, options); }))
            << what;
    EXPECT_EQ(read->publicKeyText(),
              text([&](char* o, long n) { return pki::RSA_GetPublicKeyFromCert(o, n, file, 0); }));
    EXPECT_EQ(read->publicKeyText().empty(), cert == &test.ecCert);

    const char* pfx = cert->pfx.c_str();
    const std::string keyText = text(
        [&](char* o, long n) { return pki::RSA_ReadPrivateKeyFromPFX(o, n, pfx, cert->password.c_str(), 0); });
    const std::optional<pki::RsaKey> key = pki::RsaKey::fromPfx(pfx, cert->password.c_str(), &err);
    ASSERT_EQ(key.has_value(), !keyText.empty());
    if (!key) {
      EXPECT_EQ(err, pki::kErrKeyType);
      continue;
    }
    EXPECT_TRUE(key->isPrivate());
    const std::optional<pki::RsaKey> fromText = pki::RsaKey::fromText(keyText);
    ASSERT_TRUE(fromText);
    unsigned char a[512] = {0, 1, 2, 3}, b[512] = {0, 1, 2, 3};
    const long k = key->bytes();
    ASSERT_EQ(k, fromText->bytes());
    ASSERT_EQ(key->rawPrivate(a, k), 0);
    ASSERT_EQ(fromText->rawPrivate(b, k), 0);
    EXPECT_TRUE(std::equal(a, a + k, b));
  }
  long err = 0;
  EXPECT_FALSE(pki::Certificate::fromFile("/no/such/file.pem", &err));
  EXPECT_EQ(err, pki::kErrOpenFile);
  EXPECT_FALSE(pki::RsaKey::fromPfx(test.company.pfx.c_str(), "wrong", &err));
  EXPECT_EQ(err, pki::kErrPassword);
  EXPECT_FALSE(pki::RsaKey::fromPfx(test.company.pem.c_str(), test.company.password.c_str(), &err));
  EXPECT_EQ(err, pki::kErrFormat);
  EXPECT_FALSE(pki::RsaKey::fromPfx("", "x", &err));
  EXPECT_EQ(err, pki::kErrOpenFile);
}

TEST(Toolkit, RsaBlocksArePaddedForEncryptionAndForSha1Signatures) {
  unsigned char block[128];
  const unsigned char msg[32] = {7};
  ASSERT_EQ(xc::pki::RSA_EncodeMsg(block, 128, msg, 32, xc::pki::kEncodeEncryption), 0);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 2);
  for (int i = 2; i < 128 - 33; ++i) ASSERT_NE(block[i], 0);
  EXPECT_EQ(block[128 - 33], 0);
  EXPECT_EQ(block[128 - 32], 7);
  EXPECT_LT(xc::pki::RSA_EncodeMsg(block, 40, msg, 32, xc::pki::kEncodeEncryption), 0);  // too long for the key
  ASSERT_EQ(xc::pki::RSA_EncodeMsg(block, 128, msg, 32, xc::pki::kEncodeSignatureSha1), 0);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[2], 0xFF);
  EXPECT_EQ(block[128 - 36], 0);
  EXPECT_EQ(block[128 - 35], 0x30);
}

TEST(Toolkit, TripleDesNeedsWholeBlocks) {
  unsigned char key[24] = {1}, iv[8] = {2}, in[16] = {3}, out[16], back[16];
  EXPECT_EQ(xc::pki::CIPHER_Bytes(xc::pki::kEncrypt, out, in, 16, key, iv, "tdea-cbc-pkcs5", 0), 0);
  EXPECT_EQ(xc::pki::CIPHER_Bytes(0, back, out, 16, key, iv, "tdea-cbc-pkcs5", 0), 0);
  EXPECT_TRUE(std::equal(in, in + 16, back));
  EXPECT_LT(xc::pki::CIPHER_Bytes(xc::pki::kEncrypt, out, in, 15, key, iv, "tdea-cbc-pkcs5", 0), 0);
  EXPECT_LT(xc::pki::CIPHER_Bytes(xc::pki::kEncrypt, out, in, 16, key, iv, "aes-cbc", 0), 0);
}

// Each thread has its own last failure, as OpenSSL has its own error queue.
TEST(Toolkit, LastErrorIsPerThread) {
  xc::decpki();
  unsigned char digest[20];
  ASSERT_LT(xc::pki::HASH_Bytes(digest, 10, "x", 1, 0), 0);
  const std::string mine = xc::pkiGetLastError();
  EXPECT_EQ(mine, "Invalid parameter");
  std::string theirs;
  std::thread other([&] {
    theirs = xc::pkiGetLastError();  // nothing failed on this thread yet
    EXPECT_EQ(xc::cnvBytesFromB64Str("no Base64!"), "");  // fails on this thread only
  });
  other.join();
  EXPECT_EQ(theirs, "");
  EXPECT_EQ(xc::pkiGetLastError(), mine);
}

TEST(Codec, FirstNonLatin1FindsTheFirstByteThatIsNotUtf8OfALatin1Character) {
  struct Case {
    std::string utf8;
    size_t want;
  } cases[] = {
      {"", std::string::npos},
      {"abc", std::string::npos},
      {"a\xC2\x80\xC3\xBF", std::string::npos},  // U+0080 and U+00FF
      {"a\xE9", 1},                               // a Latin-1 byte, not UTF-8
      {"ab\xC4\x80", 2},                           // U+0100
      {"\xC1\xA9", 0},                             // overlong
      {"x\xC3", 1},                                // cut at the end
      {"\xC3\xC3\xA9", 0},                         // a lead byte without its continuation
      {"\xE2\x82\xAC", 0},                         // the euro sign
      {"\x80", 0},                                 // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(xc::pki::firstNonLatin1(c.utf8), c.want) << c.utf8;
}

}  // namespace
