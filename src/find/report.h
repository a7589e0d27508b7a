// The pieces of voldex-find's output: fields for CSV (RFC 4180) and JSON,
// dates, text made safe for a terminal, and the output stream itself.
#pragma once

#include <string>
#include <string_view>

#include "../catalogue/packed_date.h"

// A CSV field: quoted when it holds a comma, a quote, a CR or an LF, with
// its quotes doubled; every byte kept.
std::string csv_field(std::string_view text);

// A JSON string, quotes included. JSON holds Unicode text only: each byte
// that is no part of valid UTF-8 becomes U+FFFD; control characters, quotes
// and backslashes are escaped.
std::string json_string(std::string_view text);

// The bytes in lower-case hexadecimal, two digits each.
std::string hex_bytes(std::string_view bytes);

// YYYY-MM-DD, the year being 1900 plus the year number.
std::string iso_date(CalendarDate date);

// Text as a terminal may be given it: control bytes (C0, DEL and the UTF-8
// C1 controls) as '?', as the catalogue shows names.
std::string terminal_safe(std::string_view text);

// Standard output, gathered into blocks.
struct Output {
    std::string pending;
    bool line_by_line = false;  // a terminal: each line as soon as it is whole
    bool reader_gone = false;   // the pipe's reader has closed it
    bool failed = false;
};

void emit(Output& out, std::string_view text);
void flush(Output& out);
