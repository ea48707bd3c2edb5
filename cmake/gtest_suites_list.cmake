# Run by ctest (see gtest_suites.cmake): lists a GoogleTest binary's suites and writes one ctest
# test per suite into ${suite_out}. Inputs: suite_binary, suite_emulator, suite_prefix,
# suite_timeout, suite_timeouts (Suite=seconds...), suite_environment ('|'-separated), suite_workdir.
execute_process(COMMAND ${suite_emulator} "${suite_binary}" --gtest_list_tests
                WORKING_DIRECTORY "${suite_workdir}" TIMEOUT 120
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${suite_binary} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# A suite's line starts in column one and ends in '.', perhaps followed by "  # TypeParam = ...".
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_|/DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

string(REPLACE "|" ";" environment "${suite_environment}")
set(script "# Written by gtest_suites_list.cmake from ${suite_binary} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
  set(timeout "${suite_timeout}")
  foreach(entry IN LISTS suite_timeouts)
    if(entry MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
      set(timeout "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(name "${suite_prefix}${suite}")
  set(command "")
  foreach(part IN LISTS suite_emulator ITEMS "${suite_binary}" "--gtest_filter=${suite}.*")
    string(APPEND command " [==[${part}]==]")
  endforeach()
  string(APPEND script "add_test([==[${name}]==]${command})\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout}"
                       " WORKING_DIRECTORY [==[${suite_workdir}]==]")
  if(environment)
    string(APPEND script " ENVIRONMENT [==[${environment}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${suite_out}" "${script}")
