// xtriple, the test encryption of the complementary fiscal data, is the
// signer's (signing/encryption.h), which applies it as it signs; this header
// is kept for the applications that include it from here.
#pragma once

#include "../signing/encryption.h"
