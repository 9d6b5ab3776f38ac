# The composer's tests (the program compose_tests).
set(FOLDER_SOURCES
  cli_compose_test.cpp
  compose_support.cpp
  compose_test.cpp
  property_test.cpp
)
