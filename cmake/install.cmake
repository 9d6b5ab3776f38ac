# What `cmake --install` puts under the prefix: the shared library (with its
# SONAME, libxcrypto.so.MAJOR) and the static one, the public headers under
# include/xcrypto/, the tools with their manual pages, the CMake package
# (LIBDIR/cmake/xcrypto) and xcrypto.pc, the Python module; the outbox's
# libxcrypto-outbox with xcrypto_outbox.h, its targets file and
# xcrypto-outbox.pc; with Qt 6, the Qt backend libxcrypto-zorv-qt and its
# headers. The components are the Debian
# packages' parts (cmake/package.cmake): runtime (the shared library),
# development, tool, python, outbox_runtime, outbox_development,
# zorv_qt_runtime and zorv_qt_development;
# documentation (the licence and the changes under share/doc/xcrypto) is the
# plain install's only. LIBDIR is GNUInstallDirs' CMAKE_INSTALL_LIBDIR: lib,
# or lib/<multiarch triplet> for the prefix /usr on Debian.
include(CMakePackageConfigHelpers)

set(XCRYPTO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xcrypto)
set(XCRYPTO_INCLUDE_DEST ${CMAKE_INSTALL_INCLUDEDIR}/xcrypto)

install(TARGETS xcrypto_shared EXPORT xcrypto-shared-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS xcrypto_static EXPORT xcrypto-static-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

set(XCRYPTO_TOOLS xcrypto_cli)
if(TARGET xcrypto_dgi)
  list(APPEND XCRYPTO_TOOLS xcrypto_dgi)
endif()
install(TARGETS ${XCRYPTO_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT documentation)

# The date of this source: SOURCE_DATE_EPOCH when the environment gives it
# (as Debian's reproducible builds do), else the last commit's, else now. The
# manual pages and the packages' changelog carry it.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(XCRYPTO_SOURCE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE XCRYPTO_SOURCE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT XCRYPTO_SOURCE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP XCRYPTO_SOURCE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(_xcrypto_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${XCRYPTO_SOURCE_EPOCH})
string(TIMESTAMP XCRYPTO_SOURCE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP XCRYPTO_SOURCE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_xcrypto_saved_epoch}")
unset(_xcrypto_saved_epoch)

# The manual pages, with the version and date of this build, compressed as
# Debian installs them (gzip -9n: no name, no time stamp).
find_program(XCRYPTO_GZIP gzip REQUIRED)
set(XCRYPTO_MAN_PAGES xcrypto.1)
if(TARGET xcrypto_dgi)
  list(APPEND XCRYPTO_MAN_PAGES xcrypto-dgi.1)
endif()
set(XCRYPTO_MAN_OUTPUTS)
foreach(page ${XCRYPTO_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/cli/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${XCRYPTO_GZIP} -9n -c ${page} > ${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    COMMENT "Compressing the manual page ${page}")
  list(APPEND XCRYPTO_MAN_OUTPUTS ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(xcrypto_man_pages ALL DEPENDS ${XCRYPTO_MAN_OUTPUTS})
install(FILES ${XCRYPTO_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# The Python module goes to XCRYPTO_PYTHON_DIR (cmake/python_dir.cmake).
# The module's version is the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/bindings/python/xcrypto/__init__.py _xcrypto_python_version_line
  REGEX "^__version__ = ")
if(NOT _xcrypto_python_version_line STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "bindings/python/xcrypto/__init__.py says ${_xcrypto_python_version_line}; "
    "the project is ${PROJECT_VERSION}")
endif()
unset(_xcrypto_python_version_line)
# The C API versions the module speaks are its C headers': _ABI_MAJOR,
# _ABI_MINOR those of xcrypto_c.h, _OUTBOX_ABI_MAJOR, _OUTBOX_ABI_MINOR those
# of xcrypto_outbox.h.
foreach(api "_ABI;xcrypto_c.h;XCRYPTO_C_ABI" "_OUTBOX_ABI;xcrypto_outbox.h;XCRYPTO_OUTBOX_ABI")
  list(GET api 0 _xcrypto_module_name)
  list(GET api 1 _xcrypto_header)
  list(GET api 2 _xcrypto_macro)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${_xcrypto_header} _xcrypto_header_lines
    REGEX "^#define ${_xcrypto_macro}_(MAJOR|MINOR) [0-9]+$")
  string(REGEX REPLACE "#define ${_xcrypto_macro}_MAJOR ([0-9]+);#define ${_xcrypto_macro}_MINOR ([0-9]+)" "\\1, \\2"
    _xcrypto_header_version "${_xcrypto_header_lines}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/bindings/python/xcrypto/__init__.py _xcrypto_module_line
    REGEX "^${_xcrypto_module_name}_MAJOR, ${_xcrypto_module_name}_MINOR = ")
  if(NOT _xcrypto_module_line STREQUAL "${_xcrypto_module_name}_MAJOR, ${_xcrypto_module_name}_MINOR = ${_xcrypto_header_version}")
    message(FATAL_ERROR "bindings/python/xcrypto/__init__.py says ${_xcrypto_module_line}; "
      "${_xcrypto_header} is ${_xcrypto_header_version}")
  endif()
endforeach()
unset(_xcrypto_module_name)
unset(_xcrypto_header)
unset(_xcrypto_macro)
unset(_xcrypto_header_lines)
unset(_xcrypto_header_version)
unset(_xcrypto_module_line)
foreach(dir XCRYPTO_PYTHON_DIR CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE ${${dir}})
    set(_xcrypto_${dir} ${${dir}})
  else()
    set(_xcrypto_${dir} /prefix/${${dir}})
  endif()
endforeach()
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${XCRYPTO_PYTHON_DIR})
  set(XCRYPTO_PYTHON_LIBRARY_DIR ${_xcrypto_CMAKE_INSTALL_LIBDIR})
else()
  file(RELATIVE_PATH XCRYPTO_PYTHON_LIBRARY_DIR ${_xcrypto_XCRYPTO_PYTHON_DIR}/xcrypto ${_xcrypto_CMAKE_INSTALL_LIBDIR})
endif()
unset(_xcrypto_XCRYPTO_PYTHON_DIR)
unset(_xcrypto_CMAKE_INSTALL_LIBDIR)
set(XCRYPTO_PYTHON_LIBRARY_NAME libxcrypto.so.${PROJECT_VERSION_MAJOR})
set(XCRYPTO_PYTHON_OUTBOX_LIBRARY_NAME libxcrypto-outbox.so.${PROJECT_VERSION_MAJOR})
set(XCRYPTO_PYTHON_PRINT_LIBRARY_NAME libxcrypto-print.so.${PROJECT_VERSION_MAJOR})
configure_file(${PROJECT_SOURCE_DIR}/bindings/python/_paths.py.in ${PROJECT_BINARY_DIR}/python/_paths.py @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/xcrypto/__init__.py
  ${PROJECT_SOURCE_DIR}/bindings/python/xcrypto/py.typed ${PROJECT_BINARY_DIR}/python/_paths.py
  DESTINATION ${XCRYPTO_PYTHON_DIR}/xcrypto COMPONENT python)

# The public headers (XCRYPTO_PUBLIC_HEADERS, the same the build tree stages)
# and the chief headers beside them.
foreach(header ${XCRYPTO_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${XCRYPTO_INCLUDE_DEST}/${dir} COMPONENT development)
endforeach()
list(TRANSFORM XCRYPTO_CHIEF_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE XCRYPTO_CHIEF_HEADER_SOURCES)
install(FILES ${XCRYPTO_CHIEF_HEADER_SOURCES}
  ${XCRYPTO_STAGED_INCLUDE}/xcrypto/xcrypto_version.h
  DESTINATION ${XCRYPTO_INCLUDE_DEST} COMPONENT development)

# The Qt backend, when it is built: its shared library, the public headers
# of platform/widgets/qt (not its internal latin1.h) and a targets file of its
# own, which the CMake package includes when it is asked for the component
# zorv_qt.
if(TARGET xcrypto_zorv_qt_shared)
  install(TARGETS xcrypto_zorv_qt_shared EXPORT xcrypto-zorv-qt-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zorv_qt_runtime NAMELINK_COMPONENT zorv_qt_development)
  list(TRANSFORM XCRYPTO_ZORV_QT_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _xcrypto_qt_headers)
  install(FILES ${_xcrypto_qt_headers} DESTINATION ${XCRYPTO_INCLUDE_DEST}/platform/widgets/qt
    COMPONENT zorv_qt_development)
  unset(_xcrypto_qt_headers)
  install(EXPORT xcrypto-zorv-qt-targets NAMESPACE xcrypto:: DESTINATION ${XCRYPTO_CMAKE_DIR}
    COMPONENT zorv_qt_development)
endif()

# The outbox's shared library over libxcrypto.so, its C header and a targets
# file of its own (xcrypto::outbox), which the CMake package includes when it
# is installed; xcrypto-outbox.pc. Components outbox_runtime and
# outbox_development: the packages libxcrypto-outbox0 and libxcrypto-outbox-dev.
install(TARGETS xcrypto_outbox_shared EXPORT xcrypto-outbox-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT outbox_runtime NAMELINK_COMPONENT outbox_development)
install(FILES ${PROJECT_SOURCE_DIR}/xcrypto_outbox.h DESTINATION ${XCRYPTO_INCLUDE_DEST} COMPONENT outbox_development)
install(EXPORT xcrypto-outbox-targets NAMESPACE xcrypto:: DESTINATION ${XCRYPTO_CMAKE_DIR}
  COMPONENT outbox_development)

# The printed copy's shared library over libxcrypto.so (when it is built),
# its C header and a targets file of its own (xcrypto::print), which the
# CMake package includes when it is installed; xcrypto-print.pc. Components
# print_runtime and print_development: the packages libxcrypto-print0 and
# libxcrypto-print-dev.
if(TARGET xcrypto_print_shared)
  install(TARGETS xcrypto_print_shared EXPORT xcrypto-print-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT print_runtime NAMELINK_COMPONENT print_development)
  install(FILES ${PROJECT_SOURCE_DIR}/xcrypto_print.h DESTINATION ${XCRYPTO_INCLUDE_DEST} COMPONENT print_development)
  install(EXPORT xcrypto-print-targets NAMESPACE xcrypto:: DESTINATION ${XCRYPTO_CMAKE_DIR}
    COMPONENT print_development)
endif()

# The CMake package: one targets file for each library, so that a user of the
# shared one needs nothing else.
foreach(kind shared static)
  install(EXPORT xcrypto-${kind}-targets NAMESPACE xcrypto:: DESTINATION ${XCRYPTO_CMAKE_DIR}
    COMPONENT development)
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/xcryptoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/xcryptoConfig.cmake INSTALL_DESTINATION ${XCRYPTO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xcryptoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/xcryptoConfig.cmake ${PROJECT_BINARY_DIR}/xcryptoConfigVersion.cmake
  DESTINATION ${XCRYPTO_CMAKE_DIR} COMPONENT development)

# xcrypto.pc finds its prefix from where it lies, so that the installed tree
# may be moved (or installed with --prefix). A shared link needs no other
# module; a static one the libraries that libxcrypto.so links itself, as
# their own pkg-config files give them for a shared link (not libpng's
# private libraries: the dependencies stay shared libraries). libcurl is not
# among them: the library loads it when a call first needs it, for which a
# static link needs -ldl (an empty library since glibc 2.34).
file(RELATIVE_PATH XCRYPTO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" XCRYPTO_PC_TO_PREFIX "${XCRYPTO_PC_TO_PREFIX}")
set(_xcrypto_pc_dirs)
set(_xcrypto_pc_libs)
foreach(dep XMLSEC1 QRENCODE PNG)
  foreach(dir ${XCRYPTO_${dep}_LIBRARY_DIRS})
    if(NOT dir IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
      list(APPEND _xcrypto_pc_dirs -L${dir})
    endif()
  endforeach()
  list(TRANSFORM XCRYPTO_${dep}_LIBRARIES PREPEND -l OUTPUT_VARIABLE _xcrypto_dep_libs)
  list(APPEND _xcrypto_pc_libs ${_xcrypto_dep_libs})
endforeach()
list(APPEND _xcrypto_pc_libs -lssl -lcrypto -ldl)
list(REMOVE_DUPLICATES _xcrypto_pc_dirs)
list(REMOVE_DUPLICATES _xcrypto_pc_libs)
list(JOIN _xcrypto_pc_dirs " " XCRYPTO_PC_LIBS_PRIVATE)
list(JOIN _xcrypto_pc_libs " " _xcrypto_pc_libs)
string(STRIP "-Wl,-Bdynamic ${XCRYPTO_PC_LIBS_PRIVATE} ${_xcrypto_pc_libs} -lstdc++ -lm" XCRYPTO_PC_LIBS_PRIVATE)
string(REPLACE "  " " " XCRYPTO_PC_LIBS_PRIVATE "${XCRYPTO_PC_LIBS_PRIVATE}")
unset(_xcrypto_pc_dirs)
unset(_xcrypto_pc_libs)
unset(_xcrypto_dep_libs)
configure_file(${PROJECT_SOURCE_DIR}/cmake/xcrypto.pc.in ${PROJECT_BINARY_DIR}/xcrypto.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xcrypto.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
configure_file(${PROJECT_SOURCE_DIR}/cmake/xcrypto-outbox.pc.in ${PROJECT_BINARY_DIR}/xcrypto-outbox.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xcrypto-outbox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT outbox_development)
if(TARGET xcrypto_print_shared)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/xcrypto-print.pc.in ${PROJECT_BINARY_DIR}/xcrypto-print.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/xcrypto-print.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT print_development)
endif()
