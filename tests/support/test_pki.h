// A test PKI made by the tests themselves: a CA, company certificates with
// their PKCS#12 files, and DGI's test key pair. Everything is generated once
// per test program into a temporary folder that is removed at exit.
#pragma once

#include <ctime>
#include <string>

namespace xctest {

struct CertSpec {
  std::string name;                   // files: <name>.pem, <name>.pfx, <name>.key.pem, <name>.cer
  std::string organisation = "Empresa \xC3\x91" "and\xC3\xBA S.A.";  // UTF-8
  std::string serialNumber = "RUC214563210012";                   // empty: no serialNumber entry
  std::string commonName = "Empresa de Prueba";
  long long notBeforeOffset = -30LL * 86400;      // seconds from now
  long long notAfterOffset = 3650LL * 86400;      // seconds from now
  bool ec = false;                                // EC P-256 key instead of RSA-2048
  std::string password = "Clave.2026";            // PKCS#12 password
  bool legacy = false;                            // PKCS#12 with 3DES and RC2-40 (older CAs' files)
  int rsaBits = 2048;                             // modulus length of the RSA key
  int rsaPrimes = 2;                              // more primes make a long key quick to generate
  std::string caOrganisation{};                   // UTF-8; not empty: issued by a CA of its own with
                                                  // this organisation (and this as its common name)
  std::string keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";  // empty: none
};

struct TestCert {
  std::string pem;     // certificate, PEM
  std::string pfx;     // PKCS#12 with key and certificate
  std::string keyPem;  // unencrypted private key, PEM
  std::string password;
  std::string caPem;   // the issuing CA's certificate, PEM
  std::time_t notBefore = 0;
  std::time_t notAfter = 0;
  long serial = 0;
};

class TestPki {
 public:
  // get gives the process's test PKI, generating it on first use.
  static const TestPki& get();

  std::string dir;     // where the files are
  std::string caPem;   // the CA's certificate
  TestCert company;    // valid, RUC214563210012, organisation with Ñ and ú
  TestCert legacy;     // as company, PKCS#12 with the older algorithms
  TestCert expired;    // ended yesterday
  TestCert future;     // valid from tomorrow
  TestCert noRuc;      // subject without serialNumber=RUC...
  TestCert ecCert;     // EC key
  TestCert dgi;        // DGI's test key pair ("dgiprueba")
  TestCert other;      // a second company: RUC217777770013, organisation "Proveedor"
  TestCert shortRsa;   // as company, an RSA key of 1024 bits
  TestCert encipherOnly;  // as company, key usage keyEncipherment only
  TestCert revoked;    // as company, listed in crlPem
  std::string crlPem;       // the CA's CRL, revoking `revoked`, issued yesterday
  std::string caAndCrlPem;  // the CA's certificate followed by that CRL

  // make issues a further certificate from the test CA into `folder`.
  TestCert make(const CertSpec& spec, const std::string& folder) const;

  // forge makes a forgery of `victim` into `folder` as <name>.pem,
  // <name>.key.pem and <name>.pfx (the victim's password): the victim's
  // certificate with its subject, issuer, serial number, validity and
  // extensions, but a key of its own and signed with that key, as anyone can
  // make one.
  TestCert forge(const TestCert& victim, const std::string& name, const std::string& folder) const;

  ~TestPki();

 private:
  TestPki();
  struct Impl;
  Impl* impl_;
};

}  // namespace xctest
