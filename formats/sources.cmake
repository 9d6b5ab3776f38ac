# The DGI formats' sources.
set(FOLDER_SOURCES
  answers.cpp
  cae.cpp
  element_spans.cpp
  envelope.cpp
  reception.cpp
  report.cpp
  validation.cpp
  verify_document.cpp
  xml_support.cpp
)
