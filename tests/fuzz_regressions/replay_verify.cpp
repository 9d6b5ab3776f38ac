// The fuzz target fuzz/fuzz_verify.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzVerify
#include "fuzz/fuzz_verify.cpp"
