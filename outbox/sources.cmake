# The outbox's sources.
set(FOLDER_SOURCES
  calls.cpp
  intake.cpp
  issuers.cpp
  postgres_store.cpp
  pq_api.cpp
  report.cpp
  sql_store.cpp
  sqlite_store.cpp
  status.cpp
  store.cpp
  worker.cpp
)
