// What the printed copy of a CFE shows, read from the signed CFE alone (its
// tree, read as outside input: xml/reader.h): every text in UTF-8 as
// written, white space around it aside, and coded fields already in DGI's
// words (print/glosses.h). Plain data; thread-safe for values of their own.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xc::print {

// A label and its value, in the order the copy shows them.
using Field = std::pair<std::string, std::string>;

struct PrintedLine {
  std::string number;       // NroLinDet
  std::string name;         // NomItem
  std::string description;  // DscItem
  std::string quantity;     // Cantidad
  std::string unit;         // UniMed
  std::string price;        // PrecioUnitario
  std::string discount;     // DescuentoMonto
  std::string surcharge;    // RecargoMnt
  std::string amount;       // MontoItem
};

struct PrintedCfe {
  int type = 0;
  std::string typeName;  // DGI's gloss of TipoCFE
  std::string series, number, issueDate, signedAt;
  std::vector<Field> document;  // the IdDoc's further fields (payment form, due date, ...)

  // The issuer: name, commercial name, RUC, address.
  std::string issuerName, issuerCommercialName, issuerRuc, issuerAddress, issuerCity;
  std::vector<Field> issuerMore;  // branch, telephone, e-mail, ...

  // The receptor, absent on a sale to the final consumer.
  bool hasReceptor = false;
  std::string receptorDocType;  // DGI's gloss (RUC, C.I., ...)
  std::string receptorDoc, receptorCountry, receptorName, receptorAddress, receptorCity;

  std::string currency, rate;
  std::vector<PrintedLine> lines;
  std::vector<Field> totals;      // by rate, then the totals, as the CFE holds them
  std::vector<Field> adjustments;  // global discounts and surcharges
  std::vector<Field> payments;     // MediosPago
  std::vector<std::string> references;
  std::vector<Field> retentions;  // RetencPercep of the totals: code, amount

  // CAEData.
  std::string caeId, caeFrom, caeTo, caeExpiry;
  std::string specialCae;        // DGI's legend of CAEEspecial ("MONOTRIBUTO", ...); empty: none
  std::string specialCaeCause;   // CausalCAEEsp
  std::string ivaAlDia;          // the gloss of IVAalDia; empty: the issuer is up to date with IVA

  std::string adenda;  // the addendum's text, when the CFE travels with one

  // From documents/qr.h, the one function the composer uses.
  std::string qrUrl, securityCode;
};

// cfeElements gives the CFE elements of a read document in document order.
std::vector<const xmlNode*> cfeElements(const xmlDoc* doc);

// readPrintedCfe reads one CFE element. It gives false, and `why` a sentence,
// when the CFE lacks what every copy shows (its type, series, number, the
// issuer's RUC and name, its CAE); qrUrl and securityCode are left to the
// caller.
bool readPrintedCfe(const xmlNode* cfe, PrintedCfe* out, std::string* why);

// isTicketType tells whether the type is an e-Ticket or one of its notes
// (101-103, 131-133 and their contingency types).
bool isTicketType(int type);

}  // namespace xc::print
