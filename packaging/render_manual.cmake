# Renders the manual page PAGE as plain text into OUT with CR LF line ends,
# the text form Windows tools expect; REGISTERS, when given, is a list of
# NAME=VALUE number registers for the page (windows=1 gives its Windows
# form). Run with cmake -P.
set(register_options)
foreach(register IN LISTS REGISTERS)
  list(APPEND register_options -r${register})
endforeach()
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -rLL=78n ${register_options} ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
