// The fuzz target fuzz/fuzz_documents.cpp, built into the test program.
#define LLVMFuzzerTestOneInput xcfuzzDocuments
#include "fuzz/fuzz_documents.cpp"
