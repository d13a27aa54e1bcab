# Script mode helper of kavrin_gtest_suites: EXE, OUT, WORKDIR, TIMEOUT, LABELS,
# WAITING and HALF_BUSY (suites that mostly wait, or keep a core half busy:
# comma-separated), SLOTS_BUSY, SLOTS_HALF, SLOTS_WAITING, COST_HALF and
# COST_WAITING.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${rc}):\n${listing}\n${errors}")
endif()
# Suite lines start in the first column and end with a dot; the comments
# after them (type or value parameters) and the tests' lines are dropped.
string(REPLACE ";" "" listing "${listing}")
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" WAITING "${WAITING}")
string(REPLACE "," ";" HALF_BUSY "${HALF_BUSY}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(slots ${SLOTS_BUSY})
    set(cost "")
    list(FIND WAITING "${suite}" waiting_at)
    list(FIND HALF_BUSY "${suite}" half_at)
    if(NOT waiting_at EQUAL -1)
      set(slots ${SLOTS_WAITING})
      set(cost " COST ${COST_WAITING}")
    elseif(NOT half_at EQUAL -1)
      set(slots ${SLOTS_HALF})
      set(cost " COST ${COST_HALF}")
    endif()
    string(APPEND content
      "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] TIMEOUT ${TIMEOUT}"
      " PROCESSORS ${slots}${cost}")
    if(LABELS)
      string(APPEND content " LABELS [==[${LABELS}]==]")
    endif()
    string(APPEND content ")\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE "${OUT}.tmp" "${content}")
file(RENAME "${OUT}.tmp" "${OUT}")
