#include "report.h"

#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../common/utf8.h"
#include "../platform/platform.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool needs_csv_quotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Whether a JSON string takes the byte as it is: printable ASCII other
// than the quote and the backslash.
bool json_plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// The length of the text's first run of bytes for which `plain` holds;
// sixteen at a time where the processor can, with `lanes` the same test.
template <typename Plain, typename Lanes>
std::size_t plain_run(std::string_view text, Plain plain, [[maybe_unused]] Lanes lanes) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const int marked = _mm_movemask_epi8(lanes(block));
        if (marked != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(marked)));
    }
#endif
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

#if defined(__SSE2__)
__m128i csv_lanes(__m128i b) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(',')), _mm_cmpeq_epi8(b, _mm_set1_epi8('"'))),
                        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))));
}
__m128i json_lanes(__m128i b) {
    // Signed compare: bytes of 0x80 and up are negative, so below 0x20 too.
    return _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20)),
                        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))));
}
__m128i tsv_lanes(__m128i b) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))),
                        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))));
}
#else
int csv_lanes(int) { return 0; }
int json_lanes(int) { return 0; }
int tsv_lanes(int) { return 0; }
#endif

bool tsv_plain(unsigned char b) { return b != '\t' && b != '\n' && b != '\r' && b != '\\'; }

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
    RowWriter row(out, 2 * text.size() + 2);
    row.csv(text);
}

std::string csv_field(std::string_view text) {
    std::string out;
    append_csv_field(out, text);
    return out;
}

bool append_json_string(std::string& out, std::string_view text) {
    RowWriter row(out, 6 * text.size() + 2);
    return row.json(text);
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

RowWriter::RowWriter(std::string& to, std::size_t most) : out(to) {
    const std::size_t size = out.size();
    out.resize(size + most);
    at = out.data() + size;
}

RowWriter::~RowWriter() { out.resize(static_cast<std::size_t>(at - out.data())); }

void RowWriter::decimal(std::uint64_t value) { at = std::to_chars(at, at + 24, value).ptr; }

void RowWriter::hex(std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *at++ = hex_digits[b >> 4];
        *at++ = hex_digits[b & 0xF];
    }
}

void RowWriter::iso_date(CalendarDate date) {
    const int year = 1900 + date.year_number;
    const char text[10] = {static_cast<char>('0' + year / 1000 % 10), static_cast<char>('0' + year / 100 % 10),
                           static_cast<char>('0' + year / 10 % 10),   static_cast<char>('0' + year % 10),
                           '-',
                           static_cast<char>('0' + date.month / 10 % 10), static_cast<char>('0' + date.month % 10),
                           '-',
                           static_cast<char>('0' + date.day / 10 % 10),   static_cast<char>('0' + date.day % 10)};
    put(std::string_view(text, sizeof text));
}

void RowWriter::csv(std::string_view text) {
    if (plain_run(text, [](unsigned char b) { return !needs_csv_quotes(static_cast<char>(b)); }, csv_lanes) ==
        text.size()) {
        put(text);
        return;
    }
    *at++ = '"';
    for (char c : text) {
        if (c == '"') *at++ = '"';
        *at++ = c;
    }
    *at++ = '"';
}

bool RowWriter::json(std::string_view text) {
    bool valid = true;
    *at++ = '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t run = plain_run(text.substr(i), json_plain, json_lanes);
        put(text.substr(i, run));
        i += run;
        if (i == text.size()) break;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length != 0) {
                put(text.substr(i, length));
                i += length;
                continue;
            }
            put("\xEF\xBF\xBD");  // U+FFFD
            valid = false;
        } else if (b == '"' || b == '\\') {
            *at++ = '\\';
            *at++ = static_cast<char>(b);
        } else if (b == '\n') {
            put("\\n");
        } else if (b == '\r') {
            put("\\r");
        } else if (b == '\t') {
            put("\\t");
        } else {
            put("\\u00");
            *at++ = hex_digits[b >> 4];
            *at++ = hex_digits[b & 0xF];
        }
        ++i;
    }
    *at++ = '"';
    return valid;
}

void RowWriter::tsv(std::string_view text) {
    // Most fields hold none of the four bytes: put whole.
    const std::size_t run = plain_run(text, tsv_plain, tsv_lanes);
    put(text.substr(0, run));
    for (char c : text.substr(run)) {
        switch (c) {
            case '\t': *at++ = '\\', *at++ = 't'; break;
            case '\n': *at++ = '\\', *at++ = 'n'; break;
            case '\r': *at++ = '\\', *at++ = 'r'; break;
            case '\\': *at++ = '\\', *at++ = '\\'; break;
            default: *at++ = c; break;
        }
    }
}

void append_tsv_field(std::string& out, std::string_view text) {
    RowWriter row(out, 2 * text.size());
    row.tsv(text);
}

void append_hex_bytes(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += hex_digits[b >> 4];
        out += hex_digits[b & 0xF];
    }
}

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    append_hex_bytes(out, bytes);
    return out;
}

void append_decimal(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_decimal(std::string& out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_iso_date(std::string& out, CalendarDate date) {
    const int year = 1900 + date.year_number;
    const char text[10] = {static_cast<char>('0' + year / 1000 % 10), static_cast<char>('0' + year / 100 % 10),
                           static_cast<char>('0' + year / 10 % 10),   static_cast<char>('0' + year % 10),
                           '-',
                           static_cast<char>('0' + date.month / 10 % 10), static_cast<char>('0' + date.month % 10),
                           '-',
                           static_cast<char>('0' + date.day / 10 % 10),   static_cast<char>('0' + date.day % 10)};
    out.append(text, sizeof text);
}

std::string iso_date(CalendarDate date) {
    std::string out;
    append_iso_date(out, date);
    return out;
}

void append_terminal_safe(std::string& out, std::string_view name) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 32 || b == 127) {
            out.append(name.data() + plain, i - plain);
            out += '?';
            plain = i + 1;
        } else if (b == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
            // U+0080 to U+009F in UTF-8: the C1 controls, as shown_name shows them.
            out.append(name.data() + plain, i - plain);
            out += '?';
            plain = i + 2;
            ++i;
        }
    }
    out.append(name.data() + plain, name.size() - plain);
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    append_terminal_safe(out, text);
    return out;
}

void emit(Output& out, std::string_view text) {
    if (stopped(out)) return;
    out.pending.append(text);
    if (out.pending.size() >= 64 * 1024 || (out.line_by_line && text.ends_with('\n'))) flush(out);
}

void emitted(Output& out) {
    if (out.pending.size() >= 64 * 1024 || out.line_by_line) flush(out);
}

void flush(Output& out) {
    if (out.pending.empty() || stopped(out)) {
        out.pending.clear();
        return;
    }
    switch (platform::write_standard_output(out.pending)) {
        case platform::OutputResult::written: break;
        case platform::OutputResult::reader_gone: out.reader_gone = true; break;
        case platform::OutputResult::failed: out.failed = true; break;
    }
    out.pending.clear();
}
