#include "pki/x509_dn.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "pki/owned.h"
#include "pki/text_codec.h"

namespace xc::pki {
namespace {

// One attribute of a distinguished name as text gives it.
struct Ava {
  std::string type;
  std::string value;  // unescaped; the DER bytes when `der`
  bool der = false;   // written "#" and hex digits
};
using Rdn = std::vector<Ava>;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// parseDn reads a distinguished name as RFC 4514 writes it, and as older
// writers do: ";" between RDNs, blanks around separators, quoted values.
std::optional<std::vector<Rdn>> parseDn(std::string_view s) {
  std::vector<Rdn> rdns(1);
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  while (true) {
    skipBlanks();
    const size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    Ava ava{std::string(trimSpace(s.substr(i, eq - i))), {}, false};
    if (ava.type.empty()) return std::nullopt;
    i = eq + 1;
    skipBlanks();
    if (i < s.size() && s[i] == '#') {
      ava.der = true;
      std::string hex;
      for (++i; i < s.size() && hexValue(s[i]) >= 0; ++i) hex += s[i];
      if (hex.empty() || !hexDecode(hex, ava.value)) return std::nullopt;
    } else {
      const bool quoted = i < s.size() && s[i] == '"';
      if (quoted) ++i;
      size_t keep = 0;  // length up to the last character that is not a trailing blank
      for (; i < s.size(); ++i) {
        char c = s[i];
        if (quoted ? c == '"' : (c == ',' || c == ';' || c == '+')) break;
        if (c == '\\') {
          if (++i >= s.size()) return std::nullopt;
          if (i + 1 < s.size() && hexValue(s[i]) >= 0 && hexValue(s[i + 1]) >= 0) {
            c = static_cast<char>(hexValue(s[i]) * 16 + hexValue(s[i + 1]));
            ++i;
          } else {
            c = s[i];
          }
          ava.value += c;
          keep = ava.value.size();
          continue;
        }
        ava.value += c;
        if (c != ' ' || quoted) keep = ava.value.size();
      }
      if (quoted) {
        if (i >= s.size()) return std::nullopt;
        ++i;
      }
      ava.value.resize(keep);
    }
    rdns.back().push_back(std::move(ava));
    skipBlanks();
    if (i >= s.size()) return rdns;
    const char sep = s[i++];
    if (sep == ',' || sep == ';')
      rdns.emplace_back();
    else if (sep != '+')
      return std::nullopt;
  }
}

// Attribute names that writers other than OpenSSL use.
struct AttributeAlias {
  std::string_view alias, name;
};
constexpr AttributeAlias kAttributeAliases[] = {
    {"E", "emailAddress"},           {"EMAIL", "emailAddress"}, {"EMAILADDRESS", "emailAddress"},
    {"S", "ST"},                     {"SERIALNUMBER", "serialNumber"}, {"G", "GN"},
    {"GIVENNAME", "GN"},             {"T", "title"},            {"STREET", "street"},
};

Owned<ASN1_OBJECT> attributeObject(std::string type) {
  if (type.size() > 4 && (type.compare(0, 4, "OID.") == 0 || type.compare(0, 4, "oid.") == 0)) type.erase(0, 4);
  std::string upper = type;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& a : kAttributeAliases)
    if (a.alias == upper) type = a.name;
  for (const std::string& name : {type, upper})
    if (Owned<ASN1_OBJECT> obj{OBJ_txt2obj(name.c_str(), 0)}) return obj;
  return {};
}

// buildName makes the X509 name of the RDNs, in the order given or reversed
// (RFC 4514 writes the last RDN of the encoding first).
Owned<X509_NAME> buildName(const std::vector<Rdn>& rdns, bool reversed) {
  Owned<X509_NAME> name(X509_NAME_new());
  if (!name) return {};
  for (size_t k = 0; k < rdns.size(); ++k) {
    const Rdn& rdn = rdns[reversed ? rdns.size() - 1 - k : k];
    for (size_t j = 0; j < rdn.size(); ++j) {
      const int set = j == 0 ? 0 : -1;
      auto obj = attributeObject(rdn[j].type);
      if (!obj) return {};
      const std::string& v = rdn[j].value;
      int added = 0;
      if (rdn[j].der) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
        Owned<ASN1_TYPE> value(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(v.size())));
        if (!value || value->type == V_ASN1_BOOLEAN || value->type == V_ASN1_OBJECT || value->type == V_ASN1_NULL)
          return {};
        const ASN1_STRING* str = value->value.asn1_string;
        added = X509_NAME_add_entry_by_OBJ(name.get(), obj.get(), value->type, ASN1_STRING_get0_data(str),
                                           ASN1_STRING_length(str), -1, set);
      } else {
        added = X509_NAME_add_entry_by_OBJ(name.get(), obj.get(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(v.data()),
                                           static_cast<int>(v.size()), -1, set);
      }
      if (added != 1) return {};
    }
  }
  return name;
}

}  // namespace

bool sameName(std::string_view text, const X509_NAME* name) {
  auto rdns = parseDn(text);
  if (!rdns) return false;
  for (bool reversed : {true, false}) {
    auto built = buildName(*rdns, reversed);
    if (built && X509_NAME_cmp(built.get(), name) == 0) return true;
  }
  return false;
}


std::string nameText(const X509_NAME* name) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // RFC 4514 escaping, but characters above 127 kept as UTF-8.
  const unsigned long flags = XN_FLAG_RFC2253 & ~static_cast<unsigned long>(ASN1_STRFLGS_ESC_MSB);
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace xc::pki
