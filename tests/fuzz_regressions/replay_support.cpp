// The fuzz targets' shared fixture and checks, built into the test program.
#include "fuzz/crypto_check.cpp"
#include "fuzz/support.cpp"
