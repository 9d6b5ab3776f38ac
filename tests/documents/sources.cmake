# The documents tests (the program documents_tests).
set(FOLDER_SOURCES
  adenda_test.cpp
  hostile_files_test.cpp
  qr_test.cpp
  qr_url_test.cpp
  verify_test.cpp
)
