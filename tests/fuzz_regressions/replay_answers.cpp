// The fuzz target fuzz/fuzz_answers.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzAnswers
#include "fuzz/fuzz_answers.cpp"
