# Registers a GoogleTest binary with ctest as one test per suite: `<prefix><Suite>` runs the binary
# with --gtest_filter=<Suite>.*, so each suite starts one process instead of one per case. The
# suites are read with --gtest_list_tests when ctest runs (again whenever the binary is newer than
# the list), through the target's CROSSCOMPILING_EMULATOR like the tests themselves.
#
#   lumiqo_add_gtest_suites(<target> [PREFIX <p>] [TIMEOUT <s>] [ENVIRONMENT <VAR=value>...]
#                           [SUITE_TIMEOUTS <Suite>=<s>...])
# PREFIX defaults to "<target>."; TIMEOUT is every suite's, SUITE_TIMEOUTS names the long ones.
set(LUMIQO_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(lumiqo_add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT" "ENVIRONMENT;SUITE_TIMEOUTS")
  if(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "${target}.")
  endif()
  if(NOT DEFINED arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # Lists travel as bracket arguments, so values with ';' or '$' stay as they are.
  string(REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(binary [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(NOT EXISTS \"\${binary}\")
  add_test([==[${arg_PREFIX}NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
elseif(NOT EXISTS \"\${list_file}\" OR \"\${binary}\" IS_NEWER_THAN \"\${list_file}\"
       OR \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${list_file}\")
  set(suite_binary \"\${binary}\")
  set(suite_emulator [==[${emulator}]==])
  set(suite_prefix [==[${arg_PREFIX}]==])
  set(suite_timeout [==[${arg_TIMEOUT}]==])
  set(suite_timeouts [==[${arg_SUITE_TIMEOUTS}]==])
  set(suite_environment [==[${environment}]==])
  set(suite_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  set(suite_out \"\${list_file}\")
  include([==[${LUMIQO_GTEST_SUITES_SCRIPT}]==])
endif()
if(EXISTS \"\${list_file}\")
  include(\"\${list_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
