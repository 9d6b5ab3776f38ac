# E-mail between companies: composing, sending over SMTP, reading a Maildir.
set(FOLDER_SOURCES
  compose.cpp
  maildir.cpp
  mime_text.cpp
  reader.cpp
  smtp.cpp
)
