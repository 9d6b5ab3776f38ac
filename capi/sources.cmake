# The C API's sources.
set(FOLDER_SOURCES
  boundary.cpp
  bridge_c.cpp
  compose_c.cpp
  contexts.cpp
  formats_c.cpp
  mail_c.cpp
  xcrypto_c.cpp
)
