# Run after a test program is built (cmake -P): lists its tests and writes a
# CTest file that runs each test suite in one process, every test of it
# still run and reported by the program. In: EXE, OUT, DATA.
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc})")
endif()
# Parameter comments may hold list separators.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(suite "")
set(all 0)
macro(flush)
  if(NOT suite STREQUAL "")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT [==[CORVANE_TEST_DATA=${DATA}]==])\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    flush()
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  [^ ]")
    math(EXPR all "${all} + 1")
  endif()
endforeach()
flush()
if(all EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test")
endif()
file(WRITE "${OUT}" "${content}")
