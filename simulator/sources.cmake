# The local DGI service's sources (main.cpp among them).
set(FOLDER_SOURCES
  acks.cpp
  cae_issue.cpp
  dgi_identity.cpp
  envelope_check.cpp
  faults.cpp
  main.cpp
  options.cpp
  report_process.cpp
  service.cpp
  soap_check.cpp
  store.cpp
  times.cpp
  tls.cpp
  xml.cpp
)
