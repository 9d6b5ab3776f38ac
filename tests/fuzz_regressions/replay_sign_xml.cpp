// The fuzz target fuzz/fuzz_sign_xml.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzSignXml
#include "fuzz/fuzz_sign_xml.cpp"
