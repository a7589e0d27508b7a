# Copies the text file IN to OUT in the form Windows tools expect: every
# line end CR LF, and a UTF-8 byte-order mark before a text that holds
# anything beyond ASCII, so that every Windows editor reads it as UTF-8
# rather than in the system's code page. Links between the Markdown texts
# of the reference name them by the .txt names they have beside it. Run
# with cmake -P.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(REGEX REPLACE "\\]\\(([A-Za-z0-9_-]+)\\.md([#)])" "](\\1.txt\\2" text "${text}")
string(ASCII 239 187 191 bom)
string(FIND "${text}" "${bom}" bom_at)
if(NOT bom_at EQUAL 0 AND text MATCHES "[^\t\r\n -~]")
  set(text "${bom}${text}")
endif()
file(WRITE ${OUT} "${text}")
