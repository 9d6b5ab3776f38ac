// Distinguished names written and read in one place: the RFC 4514 text of a
// name, and names as other writers put them in X509IssuerName.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "pki/owned.h"
#include "pki/x509_dn.h"

namespace {

using Name = xc::Owned<X509_NAME>;

// The name of DGI's test CA as its certificates encode it, C first.
Name caName() {
  Name name(X509_NAME_new());
  const struct {
    const char* field;
    const char* value;
  } entries[] = {{"C", "UY"}, {"O", "Administraci\xC3\xB3n Nacional"}, {"OU", "Certificaci\xC3\xB3n"},
                 {"serialNumber", "RUC214844360018"}, {"CN", "Autoridad, de Prueba"}};
  for (const auto& e : entries)
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name.get(), e.field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(e.value), -1, -1, 0),
              1);
  return name;
}

TEST(X509Dn, NameTextIsRfc4514WithUtf8Kept) {
  EXPECT_EQ(xc::pki::nameText(caName().get()),
            "CN=Autoridad\\, de Prueba,serialNumber=RUC214844360018,OU=Certificaci\xC3\xB3n,"
            "O=Administraci\xC3\xB3n Nacional,C=UY");
}

TEST(X509Dn, SameNameAsOtherWritersWriteIt) {
  const Name name = caName();
  const struct {
    std::string text;
    bool same;
  } cases[] = {
      {xc::pki::nameText(name.get()), true},
      // The encoding's order, as some writers give it.
      {"C=UY,O=Administraci\xC3\xB3n Nacional,OU=Certificaci\xC3\xB3n,serialNumber=RUC214844360018,"
       "CN=Autoridad\\, de Prueba",
       true},
      // ";" between RDNs, blanks around separators, quoted values, other names of the attributes.
      {"CN = \"Autoridad, de Prueba\" ; SERIALNUMBER=RUC214844360018; OU=Certificaci\xC3\xB3n;"
       " O=Administraci\xC3\xB3n Nacional; C=UY",
       true},
      {"CN=AUTORIDAD\\, DE  PRUEBA,OID.2.5.4.5=RUC214844360018,OU=Certificaci\\C3\\B3n,"
       "O=Administraci\xC3\xB3n Nacional,C=uy",
       true},
      // A value as "#" and the hex of its DER (PrintableString "UY").
      {"CN=Autoridad\\, de Prueba,serialNumber=RUC214844360018,OU=Certificaci\xC3\xB3n,"
       "O=Administraci\xC3\xB3n Nacional,C=#13025559",
       true},
      {"CN=Autoridad de Prueba,serialNumber=RUC214844360018,OU=Certificaci\xC3\xB3n,"
       "O=Administraci\xC3\xB3n Nacional,C=UY",
       false},
      {"CN=Autoridad\\, de Prueba,C=UY", false},
      {"CN=Autoridad\\, de Prueba,X-UNKNOWN=1,C=UY", false},
      {"CN=\"unterminated", false},
      {"no name at all", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xc::pki::sameName(c.text, name.get()), c.same);
  }
}

}  // namespace
