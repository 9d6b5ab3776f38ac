# The services tests (the program services_tests).
set(FOLDER_SOURCES
  context_call_test.cpp
  curl_api_test.cpp
  curl_bridge_test.cpp
  dgi_call_test.cpp
  exchange_inbox_test.cpp
  hostile_server_test.cpp
  queries_test.cpp
  transport_test.cpp
)
