# The XML helpers' sources.
set(FOLDER_SOURCES
  canonical.cpp
  dsig.cpp
  escape.cpp
  reader.cpp
  tree.cpp
  xmlsec.cpp
)
