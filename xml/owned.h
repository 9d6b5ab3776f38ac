// The owners of libxml2's and libxmlsec1's objects: Owned<xmlDoc>,
// Owned<xmlChar>, Owned<xmlSecDSigCtx>, ... (see base/owned.h), each freed
// with its type's own free function. Header-only, so that a library over the
// layer's public API alone (the outbox's shared build) may use it too.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>

#include "base/owned.h"

// xmlChar is unsigned char: Owned<xmlChar> is a text libxml2 allocated.
XC_MAKE_DELETER(xmlChar, xmlFree);
XC_MAKE_DELETER(xmlDoc, xmlFreeDoc);
XC_MAKE_DELETER(xmlParserCtxt, xmlFreeParserCtxt);
XC_MAKE_DELETER(xmlSchema, xmlSchemaFree);
XC_MAKE_DELETER(xmlSchemaParserCtxt, xmlSchemaFreeParserCtxt);
XC_MAKE_DELETER(xmlSchemaValidCtxt, xmlSchemaFreeValidCtxt);
XC_MAKE_DELETER(xmlSecDSigCtx, xmlSecDSigCtxDestroy);
XC_MAKE_DELETER(xmlSecKey, xmlSecKeyDestroy);
XC_MAKE_DELETER(xmlSecKeyInfoCtx, xmlSecKeyInfoCtxDestroy);
XC_MAKE_DELETER(xmlSecKeysMngr, xmlSecKeysMngrDestroy);
