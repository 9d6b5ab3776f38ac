# DGI's content rules' sources.
set(FOLDER_SOURCES
  rules.cpp
)
