// The fuzz target fuzz/fuzz_containers.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzContainers
#include "fuzz/fuzz_containers.cpp"
