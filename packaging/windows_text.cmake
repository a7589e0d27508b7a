# Copies the text file IN to OUT with every line end CR LF, the form Windows
# tools expect. Run with cmake -P.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
