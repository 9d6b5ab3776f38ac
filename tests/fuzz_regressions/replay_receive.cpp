// The fuzz target fuzz/fuzz_receive.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzReceive
#include "fuzz/fuzz_receive.cpp"
