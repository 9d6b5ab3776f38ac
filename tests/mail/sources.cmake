# The e-mail channel's tests.
set(FOLDER_SOURCES
  compose_test.cpp
  reader_test.cpp
  smtp_test.cpp
)
