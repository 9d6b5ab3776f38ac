# The base tests (the program base_tests).
set(FOLDER_SOURCES
  date_time_test.cpp
  json_test.cpp
  text_test.cpp
  url_test.cpp
)
