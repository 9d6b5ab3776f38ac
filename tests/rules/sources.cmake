# The content rules' tests (the program rules_tests).
set(FOLDER_SOURCES
  rules_cli_test.cpp
  rules_test.cpp
)
