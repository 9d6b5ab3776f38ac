// xcrypto: the call surface of the CFE security and transmission layer.
//
// An application includes this header, chooses its edition once at start-up
// (selectEdition: xcrypto, the default, or xcrypto5), binds the toolkit with
// decpki() and opens the crypto context with xCrypCreate. Document texts are
// byte strings in Latin-1 unless a function says UTF-8.
//
// Each header it includes says how its calls may be used from threads.
#pragma once

#include "documents/adenda.h"
#include "documents/verify.h"
#include "formats/answers.h"
#include "formats/codes.h"
#include "formats/envelope.h"
#include "formats/reception.h"
#include "formats/report.h"
#include "formats/validation.h"
#include "formats/verify_document.h"
#include "mail/mail.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "pki/secure.h"
#include "platform/environment.h"
#include "platform/message.h"
#include "platform/number_format.h"
#include "platform/settings.h"
#include "receive/receive.h"
#include "services/bridge.h"
#include "services/dgi_call.h"
#include "services/exchange_rate.h"
#include "services/inbox.h"
#include "services/queries.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "signing/encryption.h"
#include "signing/signature_algorithm.h"
#include "xcrypto_version.h"
