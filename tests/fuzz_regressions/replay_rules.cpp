// The fuzz target fuzz/fuzz_rules.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzRules
#include "fuzz/fuzz_rules.cpp"
