// The fuzz target fuzz/fuzz_triple.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzTriple
#include "fuzz/fuzz_triple.cpp"
