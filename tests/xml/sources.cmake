# The xml tests (the program xml_tests).
set(FOLDER_SOURCES
  canonical_test.cpp
  escape_test.cpp
  reader_test.cpp
)
