# The cli tests (the program cli_tests).
set(FOLDER_SOURCES
  call_answers_cli_test.cpp
  cli_test.cpp
  formats_cli_test.cpp
  mail_cli_test.cpp
  options_described_test.cpp
  report_cli_test.cpp
  services_cli_test.cpp
  sign_batch_test.cpp
)
