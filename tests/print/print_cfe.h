// Signed CFEs of every type for the printed copy's tests and benchmark: the
// test company's, signed now, with lines, totals, a receptor where the type
// has one, references on the notes and a CAE that expires from the clock.
#pragma once

#include <string>
#include <vector>

namespace xctest {

struct CfeShape {
  int type = 111;
  int lines = 3;
  bool receptor = true;           // false: a sale to the final consumer
  std::string specialCae;         // CAEEspecial: "2" IVA mínimo, "3" Monotributo, ...
  std::string adenda;             // not empty: the CFE travels in a CFE_Adenda with this text
  std::string longDescription;    // the first line's DscItem
};

// The document kind (eTck, eFact, ...) of a type.
std::string kindOf(int type);

// cfeXml gives the unsigned CFE (Latin-1, declared ISO-8859-1).
std::string cfeXml(const CfeShape& shape);

// The amounts the copy must show of a shape: each line's and the totals'.
std::vector<std::string> amountsOf(const CfeShape& shape);

// The CAE written into every test CFE.
inline const std::string kCaeId = "90190001234";
inline const std::string kCaeFrom = "1";
inline const std::string kCaeTo = "500000";
// caeExpiry gives the CAE's FecVenc, a year after the clock's today, yyyy-mm-dd.
std::string caeExpiry();

}  // namespace xctest
