# The Windows build's end-to-end tests: the part of tests/e2e that means the
# same on Windows (dialogue, loading, catalogue bytes, complete runs, the
# drives), run against voldex.exe under wine. The harness gives each test
# file a private wine prefix whose drives A: and B: are test directories.
# Without wine nothing here is added; the unit tests need it as well.
# The package's programs carry their version information and manifest:
# read back from voldex.exe through Windows' own calls, by the unit tests.
target_sources(voldex_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/packaging/windows_resources_test.cpp)
target_link_libraries(voldex_unit_tests PRIVATE version)
file(RELATIVE_PATH exe_from_tests ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR}/voldex.exe)
set_source_files_properties(${PROJECT_SOURCE_DIR}/packaging/windows_resources_test.cpp PROPERTIES
  COMPILE_DEFINITIONS "VOLDEX_EXE_FROM_TESTS=\"${exe_from_tests}\";VOLDEX_VERSION=\"${PROJECT_VERSION}\"")
add_dependencies(voldex_unit_tests voldex)

if(NOT VOLDEX_WINE)
  message(STATUS "wine (Debian packages wine, wine64) is missing: no tests of voldex.exe")
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(name test_dialogue test_loading test_catalogue test_complete_run)
  add_test(NAME wine.e2e.${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/unittest_main.py ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  voldex_skippable_tests(wine.e2e.${name})
  set_tests_properties(wine.e2e.${name} PROPERTIES
    ENVIRONMENT "VOLDEX_BINARY=$<TARGET_FILE:voldex>;VOLDEX_FIXTURES=${CMAKE_CURRENT_SOURCE_DIR}/fixtures;VOLDEX_WINE=${VOLDEX_WINE}"
    TIMEOUT 600)
endforeach()

# voldex-find.exe over catalogues that voldex.exe writes, and its Unicode
# folding, which must find what the POSIX build finds.
if(TARGET voldex-find)
  foreach(name test_find test_find_folding test_find_questions)
    add_test(NAME wine.e2e.${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/unittest_main.py ${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
    voldex_skippable_tests(wine.e2e.${name})
    set_tests_properties(wine.e2e.${name} PROPERTIES
      ENVIRONMENT "VOLDEX_BINARY=$<TARGET_FILE:voldex>;VOLDEX_FIND_BINARY=$<TARGET_FILE:voldex-find>;VOLDEX_WINE=${VOLDEX_WINE}"
      TIMEOUT 600)
  endforeach()
endif()

# Behaviour of the Windows build alone: the drives, and Unicode names.
add_test(NAME wine.drives
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/unittest_main.py test_drives
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/wine)
voldex_skippable_tests(wine.drives)
set_tests_properties(wine.drives PROPERTIES
  ENVIRONMENT "VOLDEX_BINARY=$<TARGET_FILE:voldex>;VOLDEX_WINE=${VOLDEX_WINE};PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/e2e"
  TIMEOUT 600)

# Path answers in double quotes, and dates under each year's own rules.
add_test(NAME wine.answers_and_dates
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/unittest_main.py test_answers_and_dates
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/wine)
voldex_skippable_tests(wine.answers_and_dates)
set_tests_properties(wine.answers_and_dates PROPERTIES
  ENVIRONMENT "VOLDEX_BINARY=$<TARGET_FILE:voldex>;VOLDEX_WINE=${VOLDEX_WINE};PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/e2e"
  TIMEOUT 600)

# voldex.exe on a console of wine's own, drawn in a tmux pane: the key read,
# the flush of keys typed before the question, Ctrl-C.
add_test(NAME wine.console
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/unittest_main.py test_console
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/wine)
set_tests_properties(wine.console PROPERTIES
  ENVIRONMENT "VOLDEX_BINARY=$<TARGET_FILE:voldex>;VOLDEX_WINE=${VOLDEX_WINE};PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/e2e:${CMAKE_CURRENT_SOURCE_DIR}/tmux"
  TIMEOUT 600)
voldex_skippable_tests(wine.console)

# voldex-find.exe on such a console: its colours, and control bytes kept off
# the console.
if(TARGET voldex-find)
  add_test(NAME wine.find_console
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/support/unittest_main.py test_find_console
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/wine)
  set_tests_properties(wine.find_console PROPERTIES
    ENVIRONMENT "VOLDEX_BINARY=$<TARGET_FILE:voldex>;VOLDEX_FIND_BINARY=$<TARGET_FILE:voldex-find>;VOLDEX_WINE=${VOLDEX_WINE};PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/e2e:${CMAKE_CURRENT_SOURCE_DIR}/tmux"
    TIMEOUT 600)
  voldex_skippable_tests(wine.find_console)
endif()
