# The xml tests (the program xml_tests).
set(FOLDER_SOURCES
  escape_test.cpp
  reader_test.cpp
)
