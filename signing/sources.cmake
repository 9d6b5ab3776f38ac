# The signing layer's sources.
set(FOLDER_SOURCES
  cfe_composition.cpp
  cfe_signature.cpp
  context.cpp
  dgi_actions.cpp
  encryption.cpp
  signature_algorithm.cpp
  soap_signature.cpp
)
