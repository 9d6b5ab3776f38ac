// The fuzz target fuzz/fuzz_dgi_service.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzDgiService
#include "fuzz/fuzz_dgi_service.cpp"
