# The pki tests (the program pki_tests).
set(FOLDER_SOURCES
  convert_test.cpp
  elements_test.cpp
  key_password_test.cpp
  secret_wipe_test.cpp
  x509_dn_test.cpp
  xml_text_test.cpp
)
