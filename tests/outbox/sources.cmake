# The outbox tests (the program outbox_tests).
set(FOLDER_SOURCES
  capi_run_test.cpp
  cli_test.cpp
  crash_test.cpp
  intake_trust_test.cpp
  outbox_fixture.cpp
  pq_api_test.cpp
  report_test.cpp
  run_test.cpp
  store_test.cpp
)
