# Debian packages (cpack -G DEB, through ./run package), one for each install
# component:
#   libxcrypto0          runtime              the shared library
#   libxcrypto-dev       development          headers, static library, CMake package, xcrypto.pc
#   xcrypto              tool                 xcrypto and xcrypto-dgi with their manual pages
#   python3-xcrypto      python               the Python module (Architecture: all)
#   libxcrypto-outbox0   outbox_runtime       the outbox's shared library
#   libxcrypto-outbox-dev outbox_development  its C header, CMake target and xcrypto-outbox.pc
#   libxcrypto-print0    print_runtime        the printed copy's shared library (with Cairo and Pango)
#   libxcrypto-print-dev print_development    its C header, CMake target and xcrypto-print.pc
#   libxcrypto-zorv-qt0  zorv_qt_runtime      the Qt backend's shared library (with Qt 6)
#   libxcrypto-zorv-qt-dev zorv_qt_development its headers and CMake target
# Every package holds /usr/share/doc/PACKAGE/copyright (DEP-5, from LICENSE)
# and changelog.gz (CHANGELOG.md in Debian's form); a shared library's
# package holds its shlibs, a symbols file made from the library's dynamic
# symbols when the package is made, and an ldconfig trigger. dpkg-shlibdeps
# states what the programs and libraries load. Packages for Debian are built
# with the prefix /usr, so that the libraries go to /usr/lib/<triplet>
# (./run package does, with dpkg-buildflags' hardening flags).
#
# A new library is two packages: install its target with COMPONENT
# NAME_runtime and NAMELINK_COMPONENT NAME_development (install.cmake), then
# call xcrypto_deb_package for each of the two components below, the runtime
# one with SHARED_LIBRARY and DEVELOPMENT_PACKAGE, as for the Qt backend.

set(XCRYPTO_PACKAGE_MAINTAINER "xcrypto maintainers <maintainers@xcrypto.example>" CACHE STRING
  "The Maintainer of the Debian packages")
set(XCRYPTO_PACKAGE_COPYRIGHT "2026 The xcrypto authors" CACHE STRING
  "The copyright holders the packages' copyright file names")

set(CPACK_PACKAGE_NAME xcrypto)
set(CPACK_PACKAGE_VENDOR "xcrypto")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${XCRYPTO_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# dpkg-shlibdeps finds the project's own shared libraries in the build tree
# (the packages that depend on them name them as component dependencies).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# Each package's description is its own: the project's summary is not put
# before it (cmake/debian/cpack_project.cmake), and the symbols files are made
# once the files are staged (cmake/debian/symbols.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/cpack_project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/symbols.cmake)
set(CPACK_XCRYPTO_SYMBOLS)  # COMPONENT|PACKAGE|FILE|DEVELOPMENT-PACKAGE for each shared library's package
set(XCRYPTO_DEB ${PROJECT_BINARY_DIR}/debian)

# The copyright file, machine-readable (DEP-5), with the licence's notice as
# LICENSE gives it; the full text is Debian's /usr/share/common-licenses/Apache-2.0.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _xcrypto_license)
if(NOT _xcrypto_license MATCHES "Apache License[ \n]+Version 2\\.0, January 2004")
  message(FATAL_ERROR "LICENSE is not the Apache License 2.0: cmake/package.cmake's copyright file says it is")
endif()
string(REGEX MATCH "Licensed under the Apache License[^\n]*\n([^\n]*\n)+[^\n]*limitations under the License\\."
  _xcrypto_notice "${_xcrypto_license}")
string(REGEX REPLACE "\n[ ]*\n" "\n.\n" _xcrypto_notice "${_xcrypto_notice}")
string(REGEX REPLACE "\n[ ]*" "\n " _xcrypto_notice "${_xcrypto_notice}")
file(WRITE ${XCRYPTO_DEB}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${XCRYPTO_PACKAGE_COPYRIGHT}\n"
  "License: Apache-2.0\n"
  "\n"
  "License: Apache-2.0\n"
  " ${_xcrypto_notice}\n"
  " .\n"
  " On Debian systems, the full text of the Apache License, Version 2.0 is in\n"
  " /usr/share/common-licenses/Apache-2.0.\n")
unset(_xcrypto_license)
unset(_xcrypto_notice)

# The changelog: CHANGELOG.md's changes of this version (with those not yet
# released) as one entry of Debian's changelog, compressed with gzip -9n.
add_custom_command(OUTPUT ${XCRYPTO_DEB}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${XCRYPTO_DEB}/changelog
    -DSOURCE=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${XCRYPTO_PACKAGE_MAINTAINER}"
    "-DDATE=${XCRYPTO_SOURCE_DATE_RFC2822}" -P ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMAND ${XCRYPTO_GZIP} -9nf ${XCRYPTO_DEB}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.cmake
  COMMENT "Writing the packages' changelog" VERBATIM)
add_custom_target(xcrypto_deb_changelog ALL DEPENDS ${XCRYPTO_DEB}/changelog.gz)
file(WRITE ${XCRYPTO_DEB}/triggers "activate-noawait ldconfig\n")

# xcrypto_deb_package(COMPONENT PACKAGE SECTION SECTION SUMMARY TEXT
#                     DESCRIPTION LINE... [DEPENDS TEXT] [COMPONENT_DEPENDS COMPONENT...]
#                     [SHARED_LIBRARY DEVELOPMENT_PACKAGE PACKAGE] [ARCH_ALL])
# One Debian package of an install component: its name, section, synopsis
# and long description (lines of at most 79 characters; "" for a paragraph
# break), what it depends on beyond what dpkg-shlibdeps finds (DEPENDS, and
# the packages of other components at the same version), its copyright and
# changelog; SHARED_LIBRARY adds the shlibs, the symbols file (which names the
# development package a build depends on) and the ldconfig trigger, ARCH_ALL
# makes it Architecture: all.
macro(xcrypto_deb_package component package)
  cmake_parse_arguments(_deb "SHARED_LIBRARY;ARCH_ALL" "SECTION;SUMMARY;DEPENDS;DEVELOPMENT_PACKAGE"
    "DESCRIPTION;COMPONENT_DEPENDS"
    ${ARGN})
  string(TOUPPER ${component} _deb_c)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${_deb_c}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${_deb_c}_PACKAGE_SECTION ${_deb_SECTION})
  list(JOIN _deb_DESCRIPTION "\n" _deb_text)
  set(CPACK_DEBIAN_${_deb_c}_DESCRIPTION "${_deb_SUMMARY}\n${_deb_text}")
  if(_deb_DEPENDS)
    set(CPACK_DEBIAN_${_deb_c}_PACKAGE_DEPENDS "${_deb_DEPENDS}")
  endif()
  if(_deb_COMPONENT_DEPENDS)
    set(CPACK_COMPONENT_${_deb_c}_DEPENDS ${_deb_COMPONENT_DEPENDS})
  endif()
  if(_deb_ARCH_ALL)
    set(CPACK_DEBIAN_${_deb_c}_PACKAGE_ARCHITECTURE all)
  endif()
  install(FILES ${XCRYPTO_DEB}/copyright ${XCRYPTO_DEB}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  if(_deb_SHARED_LIBRARY)
    # The trigger runs ldconfig; the postinst and postrm that CPack would
    # write to call it are named without a file, which keeps CPack from
    # writing them and adds nothing.
    set(CPACK_DEBIAN_${_deb_c}_PACKAGE_CONTROL_EXTRA ${XCRYPTO_DEB}/triggers ${XCRYPTO_DEB}/${package}/symbols
      ${XCRYPTO_DEB}/none/postinst ${XCRYPTO_DEB}/none/postrm)
    list(APPEND CPACK_XCRYPTO_SYMBOLS
      "${component}|${package}|${XCRYPTO_DEB}/${package}/symbols|${_deb_DEVELOPMENT_PACKAGE}")
  endif()
endmacro()

set(CPACK_COMPONENTS_ALL)
set(_xcrypto_about
  "xcrypto signs Uruguay's electronic fiscal documents (CFE) with an enveloped"
  "XML signature and every SOAP message to the tax authority DGI under"
  "WS-Security, sends envelopes of CFEs and daily reports to DGI's web"
  "services, asks their state and queries DGI's consultation service. It reads"
  "and writes DGI's own formats, the QR image of a CFE and the inter-company"
  "envelope with addendum, over OpenSSL 3, libxmlsec1 and libcurl.")

# libcurl and libpq are loaded with dlopen when first needed (the sonames
# libcurl.so.4 and libpq.so.5), so dpkg-shlibdeps does not see them: the
# packages that load them say so. libcurl from 7.85 (CURLOPT_PROTOCOLS_STR).
set(XCRYPTO_DEB_CURL_DEPENDS "libcurl4 (>= 7.85.0)")
set(XCRYPTO_DEB_PQ_DEPENDS "libpq5")
# libsqlite3 likewise, when a SQLite store is first opened.
set(XCRYPTO_DEB_SQLITE_DEPENDS "libsqlite3-0")
# libqrencode and libpng likewise, when a QR image is first drawn.
set(XCRYPTO_DEB_QR_DEPENDS "libqrencode4, libpng16-16")
xcrypto_deb_package(runtime libxcrypto${PROJECT_VERSION_MAJOR} SHARED_LIBRARY DEVELOPMENT_PACKAGE libxcrypto-dev
  SECTION libs
  SUMMARY "library to sign and send Uruguay's electronic fiscal documents"
  DESCRIPTION ${_xcrypto_about} ""
  "This package holds the shared library, with its C++ and C interfaces."
  # Loaded with dlopen on the first call, so not found by dpkg-shlibdeps.
  DEPENDS "${XCRYPTO_DEB_CURL_DEPENDS}, ${XCRYPTO_DEB_QR_DEPENDS}")

xcrypto_deb_package(development libxcrypto-dev SECTION libdevel
  SUMMARY "library to sign and send Uruguay's electronic fiscal documents - development"
  DESCRIPTION ${_xcrypto_about} ""
  "This package holds the headers (C++ and C), the static library, the CMake"
  "package (find_package(xcrypto)) and the pkg-config file xcrypto.pc."
  COMPONENT_DEPENDS runtime
  DEPENDS "libssl-dev (>= 3), libqrencode-dev, libpng-dev, libxmlsec1-dev")

set(_xcrypto_tools_text
  "xcrypto is the command-line tool over the xcrypto library: it prepares the"
  "certificate files from a PKCS#12 file, signs CFEs and builds envelopes of"
  "them, writes the signed SOAP requests to DGI, sends them and reads DGI's"
  "answers, verifies signed CFEs and validates documents against DGI's schemas.")
if(TARGET xcrypto_dgi)
  list(APPEND _xcrypto_tools_text ""
    "xcrypto-dgi is a local stand-in for DGI's reception and consultation"
    "services, BCU's exchange-rate service and a provider's CFE inbox, for"
    "developing and testing offline.")
endif()
xcrypto_deb_package(tool xcrypto SECTION utils
  SUMMARY "sign, send and check Uruguay's electronic fiscal documents (CFE)"
  DESCRIPTION ${_xcrypto_tools_text}
  DEPENDS "${XCRYPTO_DEB_CURL_DEPENDS}, ${XCRYPTO_DEB_PQ_DEPENDS}, ${XCRYPTO_DEB_SQLITE_DEPENDS}, ${XCRYPTO_DEB_QR_DEPENDS}")

xcrypto_deb_package(python python3-xcrypto SECTION python ARCH_ALL
  SUMMARY "library to sign and send Uruguay's electronic fiscal documents - Python 3"
  DESCRIPTION ${_xcrypto_about} ""
  "This package holds the Python 3 module xcrypto, which calls the library's C"
  "interface through ctypes."
  COMPONENT_DEPENDS runtime DEPENDS "python3")

set(_xcrypto_outbox_text
  "The xcrypto outbox keeps signed CFEs durably (in SQLite, or in PostgreSQL"
  "shared by workers on several machines), sends them to DGI in envelopes,"
  "waits, asks their state and retries with back-off, never sends one twice"
  "after a lost answer or a crash, and sends the daily report. Its C"
  "interface makes the calls of the tool's outbox commands.")
xcrypto_deb_package(outbox_runtime libxcrypto-outbox${PROJECT_VERSION_MAJOR} SHARED_LIBRARY
  DEVELOPMENT_PACKAGE libxcrypto-outbox-dev SECTION libs
  SUMMARY "durable outbox of CFEs for DGI over the xcrypto library"
  DESCRIPTION ${_xcrypto_outbox_text} "" "This package holds the shared library."
  COMPONENT_DEPENDS runtime DEPENDS "${XCRYPTO_DEB_PQ_DEPENDS}, ${XCRYPTO_DEB_SQLITE_DEPENDS}")
xcrypto_deb_package(outbox_development libxcrypto-outbox-dev SECTION libdevel
  SUMMARY "durable outbox of CFEs for DGI over the xcrypto library - development"
  DESCRIPTION ${_xcrypto_outbox_text} ""
  "This package holds the C header xcrypto_outbox.h, the CMake target"
  "xcrypto::outbox (find_package(xcrypto COMPONENTS outbox)) and the"
  "pkg-config file xcrypto-outbox.pc."
  COMPONENT_DEPENDS outbox_runtime development)
# The Python module's Outbox loads the outbox's library when it is installed.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "libxcrypto-outbox${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
unset(_xcrypto_outbox_text)

if(TARGET xcrypto_zorv_qt_shared)
  set(_xcrypto_qt_text
    "The xcrypto library's class library (stack, collection, array, tree view,"
    "progress form) runs over headless widgets; this backend makes its tree"
    "views, timers and forms Qt 6 Widgets ones on a desktop.")
  xcrypto_deb_package(zorv_qt_runtime libxcrypto-zorv-qt${PROJECT_VERSION_MAJOR} SHARED_LIBRARY
    DEVELOPMENT_PACKAGE libxcrypto-zorv-qt-dev SECTION libs
    SUMMARY "Qt 6 Widgets backend of the xcrypto class library"
    DESCRIPTION ${_xcrypto_qt_text} "" "This package holds the shared library."
    COMPONENT_DEPENDS runtime)
  xcrypto_deb_package(zorv_qt_development libxcrypto-zorv-qt-dev SECTION libdevel
    SUMMARY "Qt 6 Widgets backend of the xcrypto class library - development"
    DESCRIPTION ${_xcrypto_qt_text} ""
    "This package holds the headers and the CMake target xcrypto::zorv_qt"
    "(find_package(xcrypto COMPONENTS zorv_qt))."
    COMPONENT_DEPENDS zorv_qt_runtime development DEPENDS "qt6-base-dev")
endif()
if(TARGET xcrypto_print_shared)
  set(_xcrypto_print_text
    "The xcrypto printed copy draws a signed CFE as DGI's printed"
    "representation, a PDF on A4 pages or an 80 mm roll, with its QR code,"
    "security code and CAE, from the signed CFE alone (Cairo and Pango, DejaVu"
    "fonts embedded).")
  xcrypto_deb_package(print_runtime libxcrypto-print${PROJECT_VERSION_MAJOR} SHARED_LIBRARY
    DEVELOPMENT_PACKAGE libxcrypto-print-dev SECTION libs
    SUMMARY "printed copy of CFEs as PDF over the xcrypto library"
    DESCRIPTION ${_xcrypto_print_text} "" "This package holds the shared library."
    COMPONENT_DEPENDS runtime DEPENDS "fonts-dejavu-core")
  xcrypto_deb_package(print_development libxcrypto-print-dev SECTION libdevel
    SUMMARY "printed copy of CFEs as PDF over the xcrypto library - development"
    DESCRIPTION ${_xcrypto_print_text} ""
    "This package holds the C header xcrypto_print.h, the CMake target"
    "xcrypto::print (find_package(xcrypto COMPONENTS print)) and the"
    "pkg-config file xcrypto-print.pc."
    COMPONENT_DEPENDS print_runtime development)
  unset(_xcrypto_print_text)
endif()
unset(_xcrypto_about)
unset(_xcrypto_tools_text)
unset(_xcrypto_qt_text)

include(CPack)
