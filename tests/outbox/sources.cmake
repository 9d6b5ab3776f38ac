# The outbox tests (the program outbox_tests).
set(FOLDER_SOURCES
  answers_run_test.cpp
  cae_test.cpp
  capi_boundary_outbox.cpp
  capi_boundary_test.cpp
  capi_run_test.cpp
  cli_test.cpp
  crash_test.cpp
  intake_trust_test.cpp
  issue_test.cpp
  outbox_fixture.cpp
  pq_api_test.cpp
  report_test.cpp
  run_test.cpp
  states_test.cpp
  store_test.cpp
)
