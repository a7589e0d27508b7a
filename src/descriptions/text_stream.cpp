#include "text_stream.h"

namespace {

constexpr char ctrl_z = 26;

bool fill(TextStream& s) {
    if (s.pos < s.end) return true;
    if (s.ended || s.file.handle < 0) return false;
    long n = platform::read_some(s.file, s.buffer.data(), s.buffer.size());
    if (n < 0) {
        // Nothing more can be trusted to come; the failure stays on record.
        s.failed = true;
        s.ended = true;
    }
    if (n <= 0) return false;
    s.pos = 0;
    s.end = static_cast<std::size_t>(n);
    return true;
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
