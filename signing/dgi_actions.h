// The actions of DGI's e-invoice web services, one table, kept in the library (dgiActions()): for each action
// name, how SignSoap wraps its payload into the SOAP body (signing/context.h)
// and how xcall posts the envelope and takes the answer
// (services/dgi_call.h). A new action is one new row.
#pragma once

#include <span>
#include <string_view>

#include "../xcrypto_export.h"
#include "edition.h"

namespace xc {

// Where a row of the action table posts.
enum class DgiEndpoint {
  kReception,     // chosen by the marker files of the working directory
  kConsultation,  // the consultation endpoint
};

// The service group of DGI's reception service, whose answer comes escaped
// inside an xmlData element.
inline constexpr std::string_view kReceptionGroup = "eFactura";

inline constexpr std::string_view kDatainPrefix = "<dgi:Datain><dgi:xmlData>";
inline constexpr std::string_view kDatainSuffix = "</dgi:xmlData></dgi:Datain>";

inline namespace v1 XCRYPTO_GENERATION(v1) {

// One row of the action table.
struct XCRYPTO_EXPORT DgiAction {
  std::string_view action;  // lower-case action name

  // The SOAP body: "<" operation ">" prefix payload suffix "</" operation ">".
  std::string_view operation;  // operation element
  std::string_view prefix;     // written between the operation's start tag and the payload
  std::string_view suffix;     // written between the payload and the operation's end tag
  bool escaped;                // payload escaped as text ("&" "&amp;", "<" "&lt;", ">" "&gt;"), body
                               // sent in Latin-1

  // The call.
  std::string_view group;       // service group: kReceptionGroup or the consultation row's own
  DgiEndpoint endpoint;
  std::string_view soapAction;  // after DGI's SOAP-action prefix (service namespace + "action/")
  std::string_view answer;      // element taken from a consultation answer; empty for the reception rows
  std::string_view answer5;     // the xcrypto5 edition's, where the editions differ ("diacfe"); else empty

  // answerOf gives the element taken from a consultation answer by `edition`.
  constexpr std::string_view answerOf(Edition edition) const {
    return edition == Edition::kXcrypto5 && !answer5.empty() ? answer5 : answer;
  }
};

// dgiActions gives the action table, one row per action, in the library for
// the life of the process. Thread-safe.
XCRYPTO_EXPORT std::span<const DgiAction> dgiActions();

// findDgiAction gives the first row whose action name the lower-cased
// `action` begins with (the name is compared only as far as the row's action
// name reaches: "SOBRE" and "sobre " select "sobre"), or null when none
// does, the empty name among them. Thread-safe.
XCRYPTO_EXPORT const DgiAction* findDgiAction(std::string_view action);

}  // inline namespace v1

// kNoDgiAction is what lastSigningError (signing/context.h) says when an
// action name selects no row.
inline constexpr std::string_view kNoDgiAction = "the action name selects no action";

}  // namespace xc
