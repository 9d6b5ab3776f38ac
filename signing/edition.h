// The editions of the layer, as the signing code and its callers have always
// included them: the table and the process's edition are in
// platform/edition.h (the edition belongs to the environment).
//
// Each header it includes says how its calls may be used from threads.
#pragma once

#include "../platform/edition.h"
