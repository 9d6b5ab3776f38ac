# The sources of receiving other companies' envelopes.
set(FOLDER_SOURCES
  answers.cpp
  receive.cpp
)
