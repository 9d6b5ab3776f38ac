# The tests of receiving other companies' envelopes (the program receive_tests).
set(FOLDER_SOURCES
  exchange_mail_test.cpp
  receive_cli_test.cpp
  receive_test.cpp
  received_store_test.cpp
)
