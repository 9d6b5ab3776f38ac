// DGI's glosses of the coded fields that the printed copy shows in words:
// one table for every field whose print code is P (the CFE's type, the
// receptor's document type, the payment form, the transfer indicators, the
// special CAE, ...). Plain lookups over constexpr data; thread-safe.
#pragma once

#include <string_view>

namespace xc::print {

// The coded fields with a gloss, by their element's name in the CFE.
enum class CodedField : unsigned char {
  kTipoCFE,       // A-C2, F-C3: the CFE's type
  kTipoTraslado,  // A-C6
  kIndPropiedad,  // A-C6.1
  kTipoDoc,       // A-C6.2, A-C60: TipoDocProp, TipoDocRecep (and the mandate's)
  kFmaPago,       // A-C11
  kIVAalDia,      // A-C17
  kIndCobPropia,  // A-C20
  kCAEEspecial,   // G-C5
};

// gloss gives DGI's words for `code` of `field` (leading zeros and blanks
// aside), or an empty text for a code DGI's tables do not hold.
std::string_view gloss(CodedField field, std::string_view code);

}  // namespace xc::print
