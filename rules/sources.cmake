# DGI's content rules' sources.
set(FOLDER_SOURCES
  markup.cpp
  rules.cpp
)
