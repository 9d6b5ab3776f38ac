# The content rules' tests (the program rules_tests).
set(FOLDER_SOURCES
  rules_test.cpp
)
