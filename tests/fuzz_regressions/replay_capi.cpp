// The fuzz target fuzz/fuzz_capi.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzCapi
#include "fuzz/fuzz_capi.cpp"
