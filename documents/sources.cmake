# The documents' sources (QR, adenda, verification).
set(FOLDER_SOURCES
  adenda.cpp
  cfe_digest.cpp
  qr.cpp
  qr_url.cpp
  qr_writer.cpp
  signers.cpp
  verify.cpp
)
