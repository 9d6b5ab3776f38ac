# The toolkit binding's and the conversions' sources.
set(FOLDER_SOURCES
  convert.cpp
  elements.cpp
  key_password.cpp
  secure.cpp
  text_codec.cpp
  toolkit.cpp
  x509_dn.cpp
  xml_text.cpp
)
