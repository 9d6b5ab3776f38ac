# The command-line tool's sources (main.cpp among them).
set(FOLDER_SOURCES
  cli.cpp
  cmd_context.cpp
  cmd_documents.cpp
  cmd_formats.cpp
  cmd_issue.cpp
  cmd_mail.cpp
  cmd_outbox.cpp
  cmd_print.cpp
  cmd_receive.cpp
  cmd_report.cpp
  cmd_services.cpp
  cmd_sign.cpp
  cmd_testing_proof.cpp
  cmd_verify.cpp
  main.cpp
)
