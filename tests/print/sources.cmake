# The printed copy's tests (the program print_tests).
set(FOLDER_SOURCES
  print_cfe.cpp
  print_test.cpp
)
