# A test that cannot run on this machine is reported by CTest as skipped,
# never as passed, and its output names the Debian package that would let it
# run. CI treats any skipped test as a failure, since it installs everything.
#
# Two ways to get there:
#   - A test that finds out when it runs prints a line such as
#       SKIPPED: needs lintian (Debian package lintian)
#     and exits with VOLDEX_SKIP_CODE; mark it with
#       voldex_skippable_tests(TEST...)
#     (every Python test is marked so; its runner turns unittest's skips
#     into that status).
#   - A test that cannot even be set up here, because a tool it is built or
#     discovered with is missing at configure time, is registered in its
#     place as one test that always reports the skip:
#       voldex_add_unavailable_test(NAME TOOL PACKAGE)

set(VOLDEX_SKIP_CODE 77)

function(voldex_skippable_tests)
  set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE ${VOLDEX_SKIP_CODE})
endfunction()

function(voldex_add_unavailable_test name tool package)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: needs ${tool} (Debian package ${package})")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: needs ")
endfunction()

# Says at configure time, in one line, which tests will skip for want of
# TOOL, since CTest shows a skipped test's own message only in its log.
function(voldex_note_missing_tool tool package what)
  find_program(VOLDEX_TOOL_${tool} ${tool})
  if(NOT VOLDEX_TOOL_${tool})
    message(STATUS "No ${tool} (Debian package ${package}): ${what} will be reported as skipped")
  endif()
endfunction()
