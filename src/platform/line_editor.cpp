// The terminal answer's line editor. The screen must show exactly the
// answer that is stored, so every key that does not edit the line is
// dropped whole, an escape sequence with all its bytes, rather than half
// echoed or kept.
#include "line_editor.h"

#include <new>
#include <string_view>

namespace platform::editing {
namespace {

constexpr int escape = 0x1B;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// How many bytes a UTF-8 character that begins with `b` has.
std::size_t expected_length(unsigned char b) {
    if (b >= 0xC0 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF7) return 4;
    return 1;
}

// The cells a character takes on a terminal: none for a combining mark,
// two for the wide characters of East Asian scripts, one for any other.
std::size_t cells(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range combining[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
        {0xFE20, 0xFE2F},
    };
    static constexpr Range wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    for (const Range& r : combining) {
        if (c >= r.first && c <= r.last) return 0;
    }
    for (const Range& r : wide) {
        if (c >= r.first && c <= r.last) return 2;
    }
    return 1;
}

// The cells that bytes take: a character is a byte that does not continue
// one with the continuation bytes after it; a byte of no UTF-8 character
// takes one.
std::size_t columns(std::string_view bytes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = expected_length(lead);
        std::size_t end = i + 1;
        while (end < bytes.size() && continuation(static_cast<unsigned char>(bytes[end]))) ++end;
        if (continuation(lead) || length == 1 || end - i != length) {
            n += !continuation(lead);
        } else {
            char32_t c = lead & (0x7F >> length);
            for (std::size_t k = i + 1; k < end; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
            n += cells(c);
        }
        i = end;
    }
    return n;
}

// Where the answer begins is saved (ESC 7) as the edit begins. The cursor
// is put on a byte offset by going back there (ESC 8) and writing the text
// before the offset again: the terminal itself then wraps at the end of
// each row, so that an answer longer than the rest of its row is shown and
// edited as it is, over as many rows as it takes.
constexpr const char* save_start = "\0337";

std::string place(const std::string& text, std::size_t at) { return "\0338" + text.substr(0, at); }

std::size_t previous_start(const std::string& text, std::size_t at) {
    if (at == 0) return 0;
    do --at;
    while (at > 0 && continuation(static_cast<unsigned char>(text[at])));
    return at;
}

std::size_t next_start(const std::string& text, std::size_t at) {
    if (at >= text.size()) return text.size();
    do ++at;
    while (at < text.size() && continuation(static_cast<unsigned char>(text[at])));
    return at;
}

// Erases the bytes from `from` to `to`, one of which is the cursor: what
// follows moves up, blanks cover the cells it leaves, and the cursor stands
// at `from`.
std::string erase_between(Line& line, std::size_t from, std::size_t to) {
    if (from >= to) return {};
    const std::size_t removed = columns(std::string_view(line.text).substr(from, to - from));
    line.text.erase(from, to - from);
    line.cursor = from;
    std::string out = place(line.text, from);
    out.append(line.text, from);
    out.append(removed, ' ');
    out += place(line.text, from);
    return out;
}

// The rest of a key that begins with ESC: a control sequence ("[", then
// parameters and one final byte) or a keypad one ("O" and one byte), whose
// bytes are all taken. A lone ESC is dropped alone.
Key escape_key(InputReader& in, Following following) {
    const int intro = following(in);
    if (intro != '[' && intro != 'O') return Key{};
    next_byte(in);
    std::string parameters;
    int final = -1;
    for (;;) {
        int c = following(in);
        if (c < 0) return Key{};  // cut short: nothing more of it comes
        next_byte(in);
        if (intro == '[' && c >= 0x20 && c <= 0x3F) {
            if (parameters.size() < 16) parameters += static_cast<char>(c);
            continue;
        }
        final = c;
        break;
    }
    const bool plain = parameters.empty() || (intro == '[' && parameters == "1");
    switch (final) {
        case 'D': return Key{plain ? Action::left : Action::drop, {}};
        case 'C': return Key{plain ? Action::right : Action::drop, {}};
        case 'H': return Key{plain ? Action::home : Action::drop, {}};
        case 'F': return Key{plain ? Action::end : Action::drop, {}};
        case '~':
            if (intro != '[') break;
            if (parameters == "1" || parameters == "7") return Key{Action::home, {}};
            if (parameters == "4" || parameters == "8") return Key{Action::end, {}};
            if (parameters == "3") return Key{Action::erase, {}};
            break;
        default:
            break;
    }
    return Key{};
}

}  // namespace

std::optional<Key> read_key(InputReader& in, Following following) {
    const int b = next_byte(in);
    if (b < 0) return std::nullopt;
    switch (b) {
        case escape: return escape_key(in, following);
        case '\r':
        case '\n': return Key{Action::enter, {}};
        case 0x7F:
        case '\b': return Key{Action::backspace, {}};
        case 0x04: return Key{Action::end_of_input, {}};
        case 0x15: return Key{Action::erase_before, {}};
        case 0x17: return Key{Action::erase_word, {}};
        default: break;
    }
    // Other control bytes (a tab among them) would show as something else
    // than the byte kept, or not at all.
    if (b < 0x20) return Key{};
    Key key{Action::insert, std::string(1, static_cast<char>(b))};
    const unsigned char lead = static_cast<unsigned char>(b);
    // A continuation byte on its own is no character.
    if (continuation(lead)) return Key{};
    for (std::size_t n = expected_length(lead); key.character.size() < n;) {
        int c = following(in);
        if (c < 0 || !continuation(static_cast<unsigned char>(c))) break;
        key.character += static_cast<char>(next_byte(in));
    }
    // U+0080 to U+009F: C1 controls, which a terminal may act on.
    if (lead == 0xC2 && key.character.size() == 2 && static_cast<unsigned char>(key.character[1]) < 0xA0) {
        return Key{};
    }
    return key;
}

std::string apply(Line& line, const Key& key) {
    std::string& text = line.text;
    std::string out;
    switch (key.action) {
        case Action::insert: {
            text.insert(line.cursor, key.character);
            line.cursor += key.character.size();
            const std::string_view rest = std::string_view(text).substr(line.cursor);
            out = key.character;
            if (!rest.empty()) {
                out.append(rest);
                out += place(text, line.cursor);
            }
            break;
        }
        case Action::left:
            if (line.cursor > 0) {
                line.cursor = previous_start(text, line.cursor);
                out = place(text, line.cursor);
            }
            break;
        case Action::right: {
            const std::size_t next = next_start(text, line.cursor);
            out = text.substr(line.cursor, next - line.cursor);
            line.cursor = next;
            break;
        }
        case Action::home:
            if (line.cursor > 0) out = place(text, 0);
            line.cursor = 0;
            break;
        case Action::end:
        case Action::enter:
            out = text.substr(line.cursor);
            line.cursor = text.size();
            if (key.action == Action::enter) out += '\n';
            break;
        case Action::backspace:
            out = erase_between(line, previous_start(text, line.cursor), line.cursor);
            break;
        case Action::erase:
            out = erase_between(line, line.cursor, next_start(text, line.cursor));
            break;
        case Action::erase_before:
            out = erase_between(line, 0, line.cursor);
            break;
        case Action::erase_word: {
            std::size_t from = line.cursor;
            while (from > 0 && text[from - 1] == ' ') --from;
            while (from > 0 && text[from - 1] != ' ') --from;
            out = erase_between(line, from, line.cursor);
            break;
        }
        case Action::end_of_input:
        case Action::drop:
            break;
    }
    return out;
}

bool edit_line(InputReader& in, std::string& answer, Following following, std::string_view screen,
               Wait wait) try {
    Line line;
    bool any_key = false;
    console_write(save_start);
    for (;;) {
        if (wait && wait(in)) {
            std::string redraw(screen);
            redraw += save_start;
            redraw += line.text;
            redraw += place(line.text, line.cursor);
            console_write(redraw);
        }
        std::optional<Key> key = read_key(in, following);
        if (!key) {
            // The end of input: what was typed is the answer, as in line
            // mode; with nothing typed the answer stays as it was.
            if (any_key) answer = std::move(line.text);
            return any_key;
        }
        any_key = true;
        if (key->action == Action::end_of_input) {
            if (!line.text.empty()) continue;
            in.begin = in.end;
            in.at_end = true;
            return false;
        }
        console_write(apply(line, *key));
        if (key->action == Action::enter) {
            answer = std::move(line.text);
            return true;
        }
    }
} catch (const std::bad_alloc&) {
    in.out_of_memory = true;
    return false;
}

}  // namespace platform::editing
