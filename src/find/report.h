// The pieces of voldex-find's output: fields for CSV (RFC 4180) and JSON,
// dates, text made safe for a terminal, and the output stream itself. The
// append_ forms write straight into a buffer, with no string of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "../catalogue/packed_date.h"

// A CSV field: quoted when it holds a comma, a quote, a CR or an LF, with
// its quotes doubled; every byte kept.
void append_csv_field(std::string& out, std::string_view text);
std::string csv_field(std::string_view text);

// A TSV field: every byte kept, with a backslash before the four that a
// field cannot hold as they are: tab as \t, LF as \n, CR as \r, and the
// backslash itself as \\.
void append_tsv_field(std::string& out, std::string_view text);

// A JSON string, quotes included. JSON holds Unicode text only: each byte
// that is no part of valid UTF-8 becomes U+FFFD; control characters, quotes
// and backslashes are escaped. The append_ form tells whether the text was
// valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// The bytes in lower-case hexadecimal, two digits each.
void append_hex_bytes(std::string& out, std::string_view bytes);
std::string hex_bytes(std::string_view bytes);

// A number in decimal.
void append_decimal(std::string& out, std::uint64_t value);
void append_decimal(std::string& out, std::int64_t value);

// YYYY-MM-DD, the year being 1900 plus the year number.
void append_iso_date(std::string& out, CalendarDate date);
std::string iso_date(CalendarDate date);

// Text as a terminal may be given it: control bytes (C0, DEL and the UTF-8
// C1 controls) as '?', as the catalogue shows names.
void append_terminal_safe(std::string& out, std::string_view text);
std::string terminal_safe(std::string_view text);

// A number written again and again as it grows, mostly by one (the line
// numbers of rows): its digits kept, and counted up in place.
struct RisingDecimal {
    std::uint64_t value = 0;
    std::size_t length = 0;  // 0: none written yet
    char digits[24] = {};
};

// A row written into `out` with no check per piece: room for `most` bytes
// is made at the start, and what was not written is given back at the end.
struct RowWriter {
    std::string& out;
    char* at;
    RowWriter(std::string& to, std::size_t most);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;
    void put(std::string_view text) {
        if (text.empty()) return;  // an empty view may have no bytes at all
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void put(char c) { *at++ = c; }
    void decimal(std::uint64_t value);
    void decimal(RisingDecimal& number, std::uint64_t value);
    void hex(std::string_view bytes);
    void iso_date(CalendarDate date);
    // A CSV field, as append_csv_field writes it (at most twice its bytes
    // and two).
    void csv(std::string_view text);
    // A TSV field, as append_tsv_field writes it (at most twice its bytes).
    void tsv(std::string_view text);
    // A JSON string, as append_json_string writes it (at most 6 bytes for
    // each of the text's); whether the text was valid UTF-8.
    bool json(std::string_view text);
};

// Standard output, gathered into blocks.
struct Output {
    std::string pending;
    bool line_by_line = false;  // a terminal: each line as soon as it is whole
    // An export on a terminal: control bytes shown as '?' as they go out
    // (the rows' tab, CR and LF kept), as a search shows names there.
    bool screen_safe = false;
    bool cut_after_c2 = false;  // the last block ended with a C1 control's first byte
    bool reader_gone = false;   // the pipe's reader has closed it
    bool failed = false;
};

// No more is wanted: the reader has gone, or a write failed.
inline bool stopped(const Output& out) { return out.reader_gone || out.failed; }

void emit(Output& out, std::string_view text);
// After text was appended to `pending` directly: a whole line (or more)
// that goes out when the block is full, or at once on a terminal.
void emitted(Output& out);
void flush(Output& out);
