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

// Copies the run of bytes for which `plain` holds from text[i] on to `to`
// and gives its length. Up to the text's end may be written past the run
// (the byte after it is then written over by the caller); eight and
// sixteen bytes are tested and copied at a time where the processor can.
template <typename Plain, typename Lanes>
std::size_t copy_run(std::string_view text, std::size_t i, char* to, Plain plain, [[maybe_unused]] Lanes lanes) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t k = i;
#if defined(__SSE2__)
    for (; n - k >= 16; k += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (k - i)), block);
        const auto marked = static_cast<unsigned>(_mm_movemask_epi8(lanes(block)));
        if (marked != 0) return k - i + static_cast<std::size_t>(std::countr_zero(marked));
    }
    const std::size_t rest = n - k;
    if (rest >= 8) {
        // Two blocks of eight that overlap: bit j of `marked` is byte k + j.
        const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (k - i)), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (k - i) + rest - 8), high);
        const unsigned marked = (static_cast<unsigned>(_mm_movemask_epi8(lanes(low))) & 0xFFu) |
                                (static_cast<unsigned>(_mm_movemask_epi8(lanes(high))) & 0xFFu) << (rest - 8);
        return marked == 0 ? n - i : k - i + static_cast<std::size_t>(std::countr_zero(marked));
    }
#endif
    for (; k < n && plain(static_cast<unsigned char>(p[k])); ++k) to[k - i] = p[k];
    return k - i;
}

bool csv_plain(unsigned char b) { return !needs_csv_quotes(static_cast<char>(b)); }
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

void RowWriter::decimal(RisingDecimal& number, std::uint64_t value) {
    if (number.length == 0 || value != number.value) {
        std::size_t k = 0;
        if (number.length > 0 && value == number.value + 1) {
            for (k = number.length; k > 0 && number.digits[k - 1] == '9'; --k) number.digits[k - 1] = '0';
            if (k > 0) ++number.digits[k - 1];
        }
        if (k == 0) {  // none yet, a jump, or a carry past the first digit
            number.length = static_cast<std::size_t>(
                std::to_chars(number.digits, number.digits + sizeof number.digits, value).ptr - number.digits);
        }
        number.value = value;
    }
    put(std::string_view(number.digits, number.length));
}

void RowWriter::hex(std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *at++ = hex_digits[b >> 4];
        *at++ = hex_digits[b & 0xF];
    }
}

void RowWriter::iso_date(CalendarDate date) {
    const int year = 1900 + date.year_number;
    at = write_two_digits(at, year / 100);
    at = write_two_digits(at, year);
    *at++ = '-';
    at = write_two_digits(at, date.month);
    *at++ = '-';
    at = write_two_digits(at, date.day);
}

void RowWriter::csv(std::string_view text) {
    // Most fields need no quotes: copied as they are tested, and written
    // over when they do.
    if (copy_run(text, 0, at, csv_plain, csv_lanes) == text.size()) {
        at += text.size();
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
        const std::size_t run = copy_run(text, i, at, json_plain, json_lanes);
        at += run;
        i += run;
        if (i == text.size()) break;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                // U+0080 to U+009F, the C1 controls: escaped as the C0 ones
                // are, the same text, and nothing a terminal could take as
                // the start of a sequence.
                const auto c = static_cast<unsigned char>(text[i + 1]);
                put("\\u00");
                *at++ = hex_digits[c >> 4];
                *at++ = hex_digits[c & 0xF];
                i += 2;
                continue;
            }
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
    // Most fields hold none of the four bytes: copied as they are tested.
    const std::size_t run = copy_run(text, 0, at, tsv_plain, tsv_lanes);
    at += run;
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

namespace {

// The rows of an export that a terminal shows: every control byte but the
// rows' own tab, CR and LF, and every C1 control in UTF-8, as '?', so that
// no catalogue can send the terminal a sequence. A C1 control cut by the
// block's end has its first byte gone already; its second byte is the
// one made '?'.
void make_screen_safe(Output& out) {
    std::string& text = out.pending;
    const bool ends_cut = static_cast<unsigned char>(text.back()) == 0xC2;
    std::size_t kept = 0;
    auto c1_second = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x80 && b < 0xA0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const bool c0 = (b < 32 && b != '\t' && b != '\n' && b != '\r') || b == 127;
        const bool cut_c1 = i == 0 && out.cut_after_c2 && c1_second(text[i]);
        const bool whole_c1 = b == 0xC2 && i + 1 < text.size() && c1_second(text[i + 1]);
        text[kept++] = c0 || cut_c1 || whole_c1 ? '?' : static_cast<char>(b);
        if (whole_c1) ++i;
    }
    out.cut_after_c2 = ends_cut;
    text.resize(kept);
}

}  // namespace

void flush(Output& out) {
    if (out.pending.empty() || stopped(out)) {
        out.pending.clear();
        return;
    }
    if (out.screen_safe) make_screen_safe(out);
    switch (platform::write_standard_output(out.pending)) {
        case platform::OutputResult::written: break;
        case platform::OutputResult::reader_gone: out.reader_gone = true; break;
        case platform::OutputResult::failed: out.failed = true; break;
    }
    out.pending.clear();
}
