# The outbox's C API's sources.
set(FOLDER_SOURCES
  xcrypto_outbox.cpp
)
