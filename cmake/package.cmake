# Debian packages (cpack -G DEB, through ./run package), one for each install
# component: libxcrypto0 (the shared library), libxcrypto-dev (headers, static
# library, the CMake package and xcrypto.pc), xcrypto (the tools and the
# manual page) and python3-xcrypto (the Python module). dpkg-shlibdeps states
# what the programs and the library load; the development package names the
# development packages of the libraries a static build links.
set(CPACK_PACKAGE_NAME xcrypto)
set(CPACK_PACKAGE_VENDOR "xcrypto")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "xcrypto maintainers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime development tool python)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "the shared library, libxcrypto.so.${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libxcrypto${PROJECT_VERSION_MAJOR})

set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "headers, static library, CMake package and pkg-config file")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libxcrypto-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libssl-dev (>= 3), libcurl4-openssl-dev | libcurl-dev, libqrencode-dev, libpng-dev, libxmlsec1-dev, pkg-config")

set(CPACK_COMPONENT_TOOL_DESCRIPTION "the xcrypto command-line tool and xcrypto-dgi, the local DGI service")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME xcrypto)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

set(CPACK_COMPONENT_PYTHON_DESCRIPTION "the Python module xcrypto over the C API")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-xcrypto)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)

include(CPack)
