// The fuzz target fuzz/fuzz_sign_soap.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzSignSoap
#include "fuzz/fuzz_sign_soap.cpp"
