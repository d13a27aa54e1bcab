# kavrin_gtest_suites(<target> [TIMEOUT <seconds>] [LABELS <label>...]
#                     [WAITING <suite>...] [HALF_BUSY <suite>...])
#
# Registers one CTest test per GoogleTest suite of <target> (named after the
# suite, run with --gtest_filter=<suite>.*), found after each build by
# listing the program's tests. One process per suite rather than per test:
# a sanitizer build of a large test program takes a second or more only to
# start and end, which over thousands of tests was most of the test run.
# Each suite takes the test slots of a busy test, the WAITING suites (those
# that mostly wait on timers, other processes or a service) and the
# HALF_BUSY ones those of their kind (see KAVRIN_TEST_SLOTS_BUSY). Tests
# added with add_test name their slots (PROCESSORS) and cost themselves.
set(KAVRIN_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites.cmake")

# CTest runs tests in slots: `make test` gives it four slots per core. A test
# that keeps a core busy takes four; one that keeps it about half busy (a
# window scenario, a whole program against the fake service) takes two; one
# that mostly waits on timers, child processes or a service (the billing
# runs: a fifth of a core each) takes one. So the busy tests never run more
# than one per core, while the waiting ones fill the time that would
# otherwise stay idle. The waiting and half-busy tests are also given a cost,
# which makes CTest start them first (it starts the dearest first), so that
# they overlap the busy ones instead of running last, side by side.
set(KAVRIN_TEST_SLOTS_BUSY 4)
set(KAVRIN_TEST_SLOTS_HALF 2)
set(KAVRIN_TEST_SLOTS_WAITING 1)
set(KAVRIN_TEST_COST_HALF 40)
set(KAVRIN_TEST_COST_WAITING 60)

function(kavrin_gtest_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "LABELS;WAITING;HALF_BUSY" ${ARGN})
  # A list would become several arguments of the command: comma-separated.
  string(REPLACE ";" "," waiting "${arg_WAITING}")
  string(REPLACE ";" "," half_busy "${arg_HALF_BUSY}")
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
            "-DHALF_BUSY=${half_busy}"
            "-DSLOTS_BUSY=${KAVRIN_TEST_SLOTS_BUSY}"
            "-DSLOTS_HALF=${KAVRIN_TEST_SLOTS_HALF}"
            "-DSLOTS_WAITING=${KAVRIN_TEST_SLOTS_WAITING}"
            "-DCOST_HALF=${KAVRIN_TEST_COST_HALF}"
            "-DCOST_WAITING=${KAVRIN_TEST_COST_WAITING}"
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
