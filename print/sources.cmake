# The printed copy's sources (libxcrypto-print).
set(FOLDER_SOURCES
  capi.cpp
  glosses.cpp
  pdf.cpp
  printed_cfe.cpp
)
