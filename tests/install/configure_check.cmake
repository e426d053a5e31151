# cmake -D SOURCE=DIR -D WORK=DIR -P configure_check.cmake: configures the
# project in a fresh folder as the README's library recipe does, on a
# machine without GoogleTest, and checks that it configures with the tests
# left out.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the project does not configure without GoogleTest:\n${output}")
endif()
file(STRINGS "${WORK}/CMakeCache.txt" tests REGEX "^CORVANE_TESTS:")
if(NOT tests STREQUAL "CORVANE_TESTS:BOOL=OFF")
  message(FATAL_ERROR "without GoogleTest the tests are still asked for: ${tests}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "configures without GoogleTest, the tests left out")
