# The simulator tests (the program simulator_tests).
set(FOLDER_SOURCES
  calls_service_test.cpp
  dgi_codes_test.cpp
  dgi_process.cpp
  dgi_service_test.cpp
  faults_test.cpp
  hostile_xml_test.cpp
  http_limits_test.cpp
  raw_http.cpp
  report_process_test.cpp
  signature_algorithms_test.cpp
  store_faults_test.cpp
  store_test.cpp
  xml_test.cpp
)
