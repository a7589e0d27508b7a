#include "text_stream.h"

#include <algorithm>

namespace {

constexpr char ctrl_z = 26;

// Reads more of the file into `into` at `at`; the count, 0 at the end (or
// for a memory stream, which holds all it has), -1 on a failed read.
long read_more(TextStream& s, std::vector<char>& into, std::size_t at) {
    if (s.file.handle < 0) return 0;
    if (s.mark != nullptr) draw_pending(*s.mark);
    long n = platform::read_some(s.file, into.data() + at, into.size() - at);
    if (n < 0) s.failed = true;  // nothing more can be trusted to come
    return n;
}

bool starts_with(const std::vector<char>& bytes, std::size_t size, std::string_view mark) {
    return size >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

// Whether the bytes so far could still grow into a byte-order mark.
bool may_be_mark(const std::vector<char>& bytes, std::size_t size) {
    for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFF\xFE"),
                                  std::string_view("\xFE\xFF")}) {
        if (size < mark.size() && std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(size), mark.begin())) {
            return true;
        }
    }
    return false;
}

void append_utf8(std::vector<char>& out, std::size_t& at, char32_t c) {
    auto put = [&](unsigned value) { out[at++] = static_cast<char>(value); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// Decodes the whole UTF-16 units of `raw` into the text buffer; what cannot
// be decoded yet stays for the next read. At the end of the file a lone
// surrogate or a half unit is U+FFFD, as everywhere else.
void decode_utf16(TextStream& s) {
    const bool little = s.encoding == TextEncoding::utf16_le;
    const std::size_t size = s.raw.size();
    auto unit_at = [&](std::size_t i) {
        unsigned a = static_cast<unsigned char>(s.raw[i]);
        unsigned b = static_cast<unsigned char>(s.raw[i + 1]);
        return static_cast<char32_t>(little ? a | (b << 8) : (a << 8) | b);
    };
    // Each unit gives at most three bytes; a pair of them four.
    s.buffer.resize(std::max<std::size_t>(s.buffer.size(), size / 2 * 3 + 3));
    std::size_t at = 0;
    std::size_t i = 0;
    while (i + 2 <= size) {
        char32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 4 > size && !s.raw_ended) break;  // its pair may be in the next read
            char32_t low = i + 4 <= size ? unit_at(i + 2) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(s.buffer, at, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 4;
                continue;
            }
            unit = 0xFFFD;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        append_utf8(s.buffer, at, unit);
        i += 2;
    }
    if (s.raw_ended && i < size) {
        append_utf8(s.buffer, at, 0xFFFD);
        i = size;
    }
    s.raw.erase(s.raw.begin(), s.raw.begin() + std::ptrdiff_t(i));
    s.pos = 0;
    s.end = at;
}

// Reads the file's first bytes, enough to tell a byte-order mark, and
// decides how the file is read.
void decide_encoding(TextStream& s) {
    std::size_t have = s.end;
    while (s.file.handle >= 0 && may_be_mark(s.buffer, have)) {
        if (have == s.buffer.size()) s.buffer.resize(have + 3);  // a buffer of one or two bytes
        long n = read_more(s, s.buffer, have);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    s.pos = 0;
    s.end = have;
    s.encoding = TextEncoding::bytes;
    if (starts_with(s.buffer, have, "\xEF\xBB\xBF")) {
        s.pos = 3;
    } else if (starts_with(s.buffer, have, "\xFF\xFE") || starts_with(s.buffer, have, "\xFE\xFF")) {
        s.encoding = s.buffer[0] == '\xFF' ? TextEncoding::utf16_le : TextEncoding::utf16_be;
        s.raw_read_size = std::max<std::size_t>(s.buffer.size() / 3 * 2, 2);
        s.raw.assign(s.buffer.begin() + 2, s.buffer.begin() + std::ptrdiff_t(have));
        s.raw_ended = s.file.handle < 0 || s.failed;
        decode_utf16(s);
    }
}

bool fill(TextStream& s) {
    if (s.encoding == TextEncoding::undecided) {
        if (s.file.handle >= 0 && !s.ended) {
            long n = read_more(s, s.buffer, 0);
            s.end = n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        decide_encoding(s);
    }
    while (s.pos >= s.end) {
        if (s.ended || s.failed || s.file.handle < 0) break;
        if (s.encoding == TextEncoding::bytes) {
            long n = read_more(s, s.buffer, 0);
            if (n <= 0) break;
            s.pos = 0;
            s.end = static_cast<std::size_t>(n);
        } else {
            if (s.raw_ended) break;
            const std::size_t kept = s.raw.size();
            s.raw.resize(kept + s.raw_read_size);
            long n = read_more(s, s.raw, kept);
            s.raw.resize(kept + static_cast<std::size_t>(std::max(n, 0L)));
            if (n <= 0) s.raw_ended = true;
            decode_utf16(s);
        }
    }
    if (s.failed) s.ended = true;
    return s.pos < s.end;
}

}  // namespace

TextStream text_stream_over(platform::File file) {
    TextStream s;
    s.file = file;
    s.buffer.resize(64 * 1024);
    return s;
}

TextStream text_stream_over(std::string_view bytes) {
    TextStream s;
    s.buffer.assign(bytes.begin(), bytes.end());
    s.end = s.buffer.size();
    return s;
}

std::size_t take_plain(TextStream& s, char* out, std::size_t most) {
    if (s.ended || most == 0 || !fill(s)) return 0;
    const char* from = s.buffer.data() + s.pos;
    const std::size_t room = std::min(most, s.end - s.pos);
    std::size_t n = 0;
    while (n < room) {
        const char c = from[n];
        if (c == '\r' || c == ctrl_z) break;
        ++n;
        if (c == '\n') break;
    }
    std::copy(from, from + n, out);
    s.pos += n;
    return n;
}

int next_char(TextStream& s) {
    if (s.ended) return -1;
    if (!fill(s) || s.buffer[s.pos] == ctrl_z) {
        s.ended = true;
        return -1;
    }
    char c = s.buffer[s.pos++];
    if (c == '\r' && fill(s) && s.buffer[s.pos] == '\n') {
        ++s.pos;
        return '\n';
    }
    return static_cast<unsigned char>(c);
}
