# The tests of receiving other companies' envelopes (the program receive_tests).
set(FOLDER_SOURCES
  receive_test.cpp
)
