// xqr: the QR and digest procedures an application calls around a CFE: the QR
// image of a text (xQRBitMap) and the digest of one CFE of a document
// (xGetHash). The digest of a whole signed text is xGetDigest in xcrypto.h.
//
// Each header it includes says how its calls may be used from threads.
#pragma once

#include "documents/qr.h"
#include "documents/qr_writer.h"
