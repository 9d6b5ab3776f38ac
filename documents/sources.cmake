# The documents' sources (QR, adenda, verification, encryption).
set(FOLDER_SOURCES
  adenda.cpp
  cfe_digest.cpp
  encryption.cpp
  qr.cpp
  qr_writer.cpp
  signers.cpp
  verify.cpp
)
