# kavrin_gtest_suites(<target> [TIMEOUT <seconds>] [LABELS <label>...]
#                     [WAITING <suite>...])
#
# Registers one CTest test per GoogleTest suite of <target> (named after the
# suite, run with --gtest_filter=<suite>.*), found after each build by
# listing the program's tests. One process per suite rather than per test:
# a sanitizer build of a large test program takes a second or more only to
# start and end, which over thousands of tests was most of the test run.
# Each suite takes the test slots of a busy test, the WAITING suites (those
# that mostly wait on timers, other processes or a service) those of a
# waiting one (see KAVRIN_TEST_SLOTS_BUSY). Tests added with add_test name
# their slots themselves (PROCESSORS).
set(KAVRIN_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites.cmake")

# CTest runs tests in slots: `make test` gives it two slots per core, a test
# that keeps a core busy takes two, a test that mostly waits takes one. So
# the busy tests never run more than one per core, while the waiting ones
# (the billing runs against the fake service: a fifth of a core each) fill
# the time that would otherwise stay idle.
set(KAVRIN_TEST_SLOTS_BUSY 2)
set(KAVRIN_TEST_SLOTS_WAITING 1)

function(kavrin_gtest_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "LABELS;WAITING" ${ARGN})
  # A list would become several arguments of the command: comma-separated.
  string(REPLACE ";" "," waiting "${arg_WAITING}")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            "-DEXE=$<TARGET_FILE:${target}>"
            "-DOUT=${listing}"
            "-DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            "-DTIMEOUT=${arg_TIMEOUT}"
            "-DLABELS=${arg_LABELS}"
            "-DWAITING=${waiting}"
            "-DSLOTS_BUSY=${KAVRIN_TEST_SLOTS_BUSY}"
            "-DSLOTS_WAITING=${KAVRIN_TEST_SLOTS_WAITING}"
            -P "${KAVRIN_GTEST_SUITES_SCRIPT}"
    BYPRODUCTS "${listing}"
    VERBATIM)
  # Until the program is built its suites are unknown: a placeholder test
  # fails, so an unbuilt program cannot pass for an empty one.
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE "${include}"
    "if(EXISTS \"${listing}\")\n"
    "  include(\"${listing}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
