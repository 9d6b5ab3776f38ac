# The composer's sources (invoices read from JSON or XML, DGI's formulas, the CFE written).
set(FOLDER_SOURCES
  compose.cpp
  input.cpp
)
