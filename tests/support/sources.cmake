# The tests' shared helpers.
set(FOLDER_SOURCES
  capture.cpp
  checkers.cpp
  cli_fixture.cpp
  dgi_answers.cpp
  fault_proxy.cpp
  loopback_server.cpp
  loopback_smtp.cpp
  pg_cluster.cpp
  test_pki.cpp
)
