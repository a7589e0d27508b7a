# Renders the manual page PAGE as plain text into OUT with CR LF line ends,
# the text form Windows tools expect. Run with cmake -P.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -rLL=78n ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff failed on ${PAGE}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
