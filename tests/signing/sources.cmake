# The signing tests (the program signing_tests).
set(FOLDER_SOURCES
  cfe_signature_test.cpp
  context_object_test.cpp
  context_test.cpp
  dgi_actions_test.cpp
  encryption_test.cpp
  signature_algorithm_test.cpp
  soap_signature_test.cpp
)
