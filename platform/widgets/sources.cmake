# The class library's widget layer's sources.
set(FOLDER_SOURCES
  backend.cpp
  headless.cpp
  images.cpp
  tree.cpp
  widget.cpp
)
