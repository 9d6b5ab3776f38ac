// The fuzz target fuzz/fuzz_mail.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzMail
#include "fuzz/fuzz_mail.cpp"
