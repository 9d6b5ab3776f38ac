# The DGI services' sources.
set(FOLDER_SOURCES
  answer_text.cpp
  bridge.cpp
  ca_bundle.cpp
  curl_api.cpp
  curl_bridge.cpp
  dgi_call.cpp
  exchange_rate.cpp
  inbox.cpp
  queries.cpp
  url.cpp
)
