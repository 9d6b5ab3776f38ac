// The fuzz target fuzz/fuzz_elements.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzElements
#include "fuzz/fuzz_elements.cpp"
