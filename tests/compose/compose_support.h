// Invoices in JSON for the composer's tests, and readings of what it wrote.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compose/compose.h"

namespace xctest {

// One line of an invoice: its billing indicator (0: none), quantity, unit
// price and any further members ("\"DescuentoPct\":\"10\"").
struct InvoiceLine {
  InvoiceLine() = default;
  InvoiceLine(int ind, std::string q, std::string p, std::string e = {})
      : indFact(ind), quantity(std::move(q)), price(std::move(p)), extra(std::move(e)) {}
  int indFact = 3;
  std::string quantity = "1";
  std::string price = "100";
  std::string extra;
};

// An invoice of a CFE type: the members of IdDoc, Receptor and Totales
// beyond the usual ones, and further zones ("\"Referencia\":{...}").
struct InvoiceData {
  InvoiceData() = default;
  InvoiceData(int t, std::vector<InvoiceLine> l, std::string id = {}, std::string r = "domestic",
              std::string tot = "\"TpoMoneda\":\"UYU\"", std::string z = {}, std::string f = {})
      : tipo(t), lines(std::move(l)), idDoc(std::move(id)), receptor(std::move(r)), totales(std::move(tot)),
        zones(std::move(z)), fchEmis(std::move(f)) {}
  int tipo = 101;
  std::vector<InvoiceLine> lines;
  std::string idDoc;           // more members of IdDoc
  std::string receptor = "domestic";  // "domestic", "foreign", "none" or the members themselves
  std::string totales = "\"TpoMoneda\":\"UYU\"";
  std::string zones;           // more members of the CFE
  std::string fchEmis;         // empty: today's
};

// invoiceJson writes the invoice as the composer's JSON: an Emisor of the
// test company, the number 1 of series A, a CAE, and for notes (when
// zones names none) a reference to CFE 1 of series A.
std::string invoiceJson(const InvoiceData& data);

// today gives today's date in Montevideo, as TmstFirma's day.
std::string today();

// written reads the composed CFE (Latin-1) back as a tree of its document
// element's content.
xc::compose::Element written(const std::string& cfe);

// totalsOf gives the Totales leaves of a composed CFE by name.
std::map<std::string, std::string> totalsOf(const std::string& cfe);

}  // namespace xctest
