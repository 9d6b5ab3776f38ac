// The fuzz target fuzz/fuzz_convert.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzConvert
#include "fuzz/fuzz_convert.cpp"
