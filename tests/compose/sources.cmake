# The composer's tests (the program compose_tests).
set(FOLDER_SOURCES
  compose_support.cpp
  compose_test.cpp
  property_test.cpp
)
