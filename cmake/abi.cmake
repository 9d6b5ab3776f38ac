# The shared library's interface: its exports by the version script
# abi/xcrypto.map, no GNU_UNIQUE symbols (they would keep the library from
# ever being unloaded), and the tests of label abi that check both and compare
# the library with the interface of the last release (abi/libxcrypto.abi.gz).
set(XCRYPTO_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/abi/xcrypto.map)
target_link_options(xcrypto_shared PRIVATE "LINKER:--version-script=${XCRYPTO_VERSION_SCRIPT}")
set_property(TARGET xcrypto_shared APPEND PROPERTY LINK_DEPENDS ${XCRYPTO_VERSION_SCRIPT})
target_compile_options(xcrypto_objects PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
# The outbox's shared library: its C API alone, by abi/xcrypto-outbox.map.
set(XCRYPTO_OUTBOX_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/abi/xcrypto-outbox.map)
target_link_options(xcrypto_outbox_shared PRIVATE "LINKER:--version-script=${XCRYPTO_OUTBOX_VERSION_SCRIPT}")
set_property(TARGET xcrypto_outbox_shared APPEND PROPERTY LINK_DEPENDS ${XCRYPTO_OUTBOX_VERSION_SCRIPT})

if(XCRYPTO_BUILD_TESTS)
  add_test(NAME abi.exports
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/abi/exports_test.sh $<TARGET_FILE:xcrypto_shared>)
  set_tests_properties(abi.exports PROPERTIES LABELS abi TIMEOUT 120)
  add_test(NAME abi.outbox_exports
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/abi/outbox_exports_test.sh $<TARGET_FILE:xcrypto_outbox_shared>)
  set_tests_properties(abi.outbox_exports PROPERTIES LABELS abi TIMEOUT 120)
  # The comparison needs the library's debug information, and means something
  # only for a build as the release's: not under a sanitizer.
  find_program(XCRYPTO_ABIDIFF abidiff)
  if(XCRYPTO_ABIDIFF AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$"
     AND NOT XCRYPTO_SANITIZE AND NOT XCRYPTO_SANITIZE_THREAD AND NOT XCRYPTO_FUZZ)
    add_test(NAME abi.compatible
      COMMAND bash ${PROJECT_SOURCE_DIR}/abi/abi.sh check $<TARGET_FILE:xcrypto_shared> ${PROJECT_SOURCE_DIR}/abi/libxcrypto.abi.gz)
    set_tests_properties(abi.compatible PROPERTIES LABELS abi TIMEOUT 300)
    add_test(NAME abi.guard
      COMMAND bash ${PROJECT_SOURCE_DIR}/abi/abi.sh guard $<TARGET_FILE:xcrypto_shared> ${PROJECT_SOURCE_DIR}/abi/libxcrypto.abi.gz)
    set_tests_properties(abi.guard PROPERTIES LABELS abi TIMEOUT 300)
    # The versioned value structs keep to their layout generation.
    add_test(NAME abi.generations
      COMMAND bash ${PROJECT_SOURCE_DIR}/abi/abi.sh generations $<TARGET_FILE:xcrypto_shared>)
    set_tests_properties(abi.generations PROPERTIES LABELS abi TIMEOUT 300)
  endif()
endif()
