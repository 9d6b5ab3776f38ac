# The formats tests (the program formats_tests).
set(FOLDER_SOURCES
  answers_test.cpp
  answer_match_test.cpp
  cae_test.cpp
  envelope_test.cpp
  reception_test.cpp
  report_test.cpp
  validation_test.cpp
)
