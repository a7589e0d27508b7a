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

// One character of the text: where its bytes end, and the cells it takes.
// A character is a byte that does not continue one with the continuation
// bytes after it; a byte of no UTF-8 character takes one cell.
struct Character {
    std::size_t end;
    std::size_t cells;
};

Character character_at(std::string_view bytes, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = expected_length(lead);
    std::size_t end = i + 1;
    while (end < bytes.size() && continuation(static_cast<unsigned char>(bytes[end]))) ++end;
    if (continuation(lead) || length == 1 || end - i != length) return {end, continuation(lead) ? 0u : 1u};
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = i + 1; k < end; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    return {end, cells(c)};
}

Spot answer_start(const Layout& layout) { return Spot{0, layout.box.column}; }

// The cells from the answer's start to the spot, over the rows between.
std::size_t cells_to(Spot spot, const Layout& layout) {
    return spot.row * layout.columns + spot.column - layout.box.column;
}

// Whether a character of `width` cells at `spot` goes to the next row: a
// row that is full, or one with a single cell left for a wide character,
// which a terminal wraps early.
bool wraps_at(Spot spot, std::size_t width, const Layout& layout) {
    return width > 0 && spot.column + width > layout.columns;
}

// Walks the characters of text[from, to) from `spot`, the place where the
// terminal writes the first of them, and gives the place after the last.
// With `out` it writes them too, and a blank in each cell that an early
// wrap leaves at a row's end, so that nothing of what stood there before
// stays on the screen.
Spot walk(std::string_view text, std::size_t from, std::size_t to, Spot spot, const Layout& layout,
          std::string* out) {
    for (std::size_t i = from; i < to;) {
        const Character c = character_at(text, i);
        if (wraps_at(spot, c.cells, layout)) {
            if (out && spot.column < layout.columns) out->append(layout.columns - spot.column, ' ');
            ++spot.row;
            spot.column = 0;
        }
        if (out) out->append(text.substr(i, c.end - i));
        spot.column += c.cells;
        i = c.end;
    }
    return spot;
}

Spot spot_of(const std::string& text, std::size_t at, const Layout& layout) {
    return walk(text, 0, at, answer_start(layout), layout, nullptr);
}

// Where writing the text before the cursor leaves the terminal: as kept,
// unless the terminal's width has changed since.
Spot cursor_spot(Line& line, const Layout& layout) {
    if (line.columns != layout.columns) {
        line.spot = spot_of(line.text, line.cursor, layout);
        line.columns = layout.columns;
    }
    return line.spot;
}

// With the terminal where writing the text before the cursor leaves it
// (`spot`), what takes its cursor to the cell where the character under it,
// or the next one typed at the end, goes: nothing, or down to the next
// row's start when that character goes there. Writing it would take the
// terminal there too; the cursor shown on the row's last cell would not be
// where it goes.
std::string settle(Line& line, Spot spot, const Layout& layout) {
    line.spot = spot;
    line.columns = layout.columns;
    const std::size_t width = line.cursor < line.text.size() ? character_at(line.text, line.cursor).cells : 1;
    line.moved_down = wraps_at(spot, width, layout);
    return line.moved_down ? "\n" : "";
}

// Where the answer begins is saved (ESC 7) as the edit begins. The cursor
// is put on a byte offset by going back there (ESC 8) and writing the text
// before the offset again: the terminal itself then wraps at the end of
// each row, so that an answer longer than the rest of its row is shown and
// edited as it is, over as many rows as it takes.
constexpr const char* save_start = "\0337";
constexpr const char* back_to_start = "\0338";

std::string put_cursor(Line& line, const Layout& layout) {
    std::string out = back_to_start;
    const Spot spot = walk(line.text, 0, line.cursor, answer_start(layout), layout, &out);
    out += settle(line, spot, layout);
    return out;
}

// What goes from the terminal's cursor on to reach the place where the
// text before `at` ends: nothing when the cursor is on `at` and was not
// taken down; otherwise back to the start and that text again.
std::string reach(Line& line, std::size_t at, const Layout& layout, Spot& spot) {
    if (at == line.cursor && !line.moved_down) {
        spot = cursor_spot(line, layout);
        return {};
    }
    std::string out = back_to_start;
    spot = walk(line.text, 0, at, answer_start(layout), layout, &out);
    return out;
}

// Blanks over the cells that the answer showed before it became shorter,
// from its end (`now`) to where it ended (`before`); when it fits in its
// box again, the box's closing '<' comes back in its place among them.
std::string blank_after(Spot before, Spot now, const Layout& layout) {
    const std::size_t had = cells_to(before, layout);
    const std::size_t has = cells_to(now, layout);
    const std::size_t box = layout.box.width;
    std::string out;
    if (box > 0 && layout.box.column + box < layout.columns && has <= box && had > box) {
        out.append(box - has, ' ');
        out += '<';
        if (had > box + 1) out.append(had - box - 1, ' ');
    } else if (had > has) {
        out.append(had - has, ' ');
    }
    return out;
}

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
std::string erase_between(Line& line, std::size_t from, std::size_t to, const Layout& layout) {
    if (from >= to) return {};
    const Spot before = spot_of(line.text, line.text.size(), layout);
    line.text.erase(from, to - from);
    line.cursor = from;
    std::string out = back_to_start;
    Spot spot = walk(line.text, 0, from, answer_start(layout), layout, &out);
    spot = walk(line.text, from, line.text.size(), spot, layout, &out);
    out += blank_after(before, spot, layout);
    out += put_cursor(line, layout);
    return out;
}

// What a key's sequence of the control-sequence form (ESC [ or CSI, then
// parameters and one final byte) or of the keypad form (ESC O or SS3, then
// one byte) stands for: the cursor keys that edit, or nothing.
Key key_for(int final, const std::string& parameters, bool control) {
    const bool plain = parameters.empty() || (control && parameters == "1");
    switch (final) {
        case 'D': return Key{plain ? Action::left : Action::drop, {}};
        case 'C': return Key{plain ? Action::right : Action::drop, {}};
        case 'H': return Key{plain ? Action::home : Action::drop, {}};
        case 'F': return Key{plain ? Action::end : Action::drop, {}};
        case '~':
            if (!control) break;
            if (parameters == "1" || parameters == "7") return Key{Action::home, {}};
            if (parameters == "4" || parameters == "8") return Key{Action::end, {}};
            if (parameters == "3") return Key{Action::erase, {}};
            break;
        default:
            break;
    }
    return Key{};
}

// The rest of a control sequence: parameter and intermediate bytes, then
// the final byte. One cut short (nothing more of it comes) is dropped.
Key control_sequence(InputReader& in, Following following) {
    std::string parameters;
    for (;;) {
        const int c = following(in);
        if (c < 0) return Key{};
        next_byte(in);
        if (c >= 0x20 && c <= 0x3F) {
            if (parameters.size() < 16) parameters += static_cast<char>(c);
            continue;
        }
        return key_for(c, parameters, true);
    }
}

Key keypad_key(InputReader& in, Following following) {
    const int c = following(in);
    if (c < 0) return Key{};
    next_byte(in);
    return key_for(c, {}, false);
}

// What a string sequence ends with.
enum class StringEnd {
    terminator,    // ST (ESC \), BEL after OSC, or CAN or SUB, which cancel it
    escape,        // an ESC that begins another sequence, which is taken
    cut_short,     // nothing more of it comes
};

// Takes the body of an OSC, DCS, SOS, PM or APC string up to its end.
StringEnd skip_string(InputReader& in, Following following, bool bell_ends) {
    for (;;) {
        const int c = following(in);
        if (c < 0) return StringEnd::cut_short;
        next_byte(in);
        if ((c == 0x07 && bell_ends) || c == 0x18 || c == 0x1A) return StringEnd::terminator;
        if (c == escape) {
            if (following(in) != '\\') return StringEnd::escape;
            next_byte(in);
            return StringEnd::terminator;
        }
    }
}

bool string_introducer(int c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

// The rest of a sequence whose introducer, in its ESC form, is `intro`;
// true for one that ended in an ESC that begins another.
bool sequence_after(int intro, InputReader& in, Following following, Key& key) {
    key = Key{};
    if (intro == '[') {
        key = control_sequence(in, following);
    } else if (intro == 'O') {
        key = keypad_key(in, following);
    } else if (string_introducer(intro)) {
        return skip_string(in, following, intro == ']') == StringEnd::escape;
    }
    return false;
}

// The rest of a key that begins with ESC, all of whose bytes are taken: a
// control sequence, a keypad one, a string (OSC, DCS, SOS, PM, APC) up to
// its terminator, or, for a key pressed with Alt, ESC and that key's
// character. An ESC after ESC (Alt with a key that sends one itself) takes
// what that one begins too. A lone ESC is dropped alone.
Key escape_key(InputReader& in, Following following) {
    for (;;) {
        const int intro = following(in);
        if (intro < 0) return Key{};
        next_byte(in);
        if (intro == escape) continue;
        if (intro == '[' || intro == 'O' || string_introducer(intro)) {
            Key key;
            if (sequence_after(intro, in, following, key)) continue;
            return key;
        }
        // Alt and a character: its continuation bytes go with it.
        for (std::size_t n = expected_length(static_cast<unsigned char>(intro)); n > 1; --n) {
            const int c = following(in);
            if (c < 0 || !continuation(static_cast<unsigned char>(c))) break;
            next_byte(in);
        }
        return Key{};
    }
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
    // U+0080 to U+009F: C1 controls, which a terminal may act on; those
    // that begin a sequence (CSI, SS3, OSC, DCS, SOS, PM, APC, as a terminal
    // set to send them in UTF-8 does) take all of it.
    if (lead == 0xC2 && key.character.size() == 2 && static_cast<unsigned char>(key.character[1]) < 0xA0) {
        const int intro = static_cast<unsigned char>(key.character[1]) - 0x40;
        if (intro == '[' || intro == 'O' || string_introducer(intro)) {
            Key sequence;
            if (sequence_after(intro, in, following, sequence)) return escape_key(in, following);
            return sequence;
        }
        return Key{};
    }
    return key;
}

std::string apply(Line& line, const Key& key, const Layout& layout) {
    std::string& text = line.text;
    std::string out;
    Spot spot;
    switch (key.action) {
        case Action::insert: {
            // What follows moves on, and never ends before where it ended.
            const std::size_t from = line.cursor;
            if (from == text.size() && line.moved_down && character_at(key.character, 0).cells > 0) {
                // Taken down from a full row, the cursor is where the row's
                // wrap would put this character.
                spot = Spot{cursor_spot(line, layout).row + 1, 0};
            } else {
                out = reach(line, from, layout, spot);
            }
            text.insert(from, key.character);
            line.cursor += key.character.size();
            spot = walk(text, from, text.size(), spot, layout, &out);
            out += line.cursor == text.size() ? settle(line, spot, layout) : put_cursor(line, layout);
            break;
        }
        case Action::left:
            if (line.cursor > 0) {
                line.cursor = previous_start(text, line.cursor);
                out = put_cursor(line, layout);
            }
            break;
        case Action::right:
        case Action::end: {
            const std::size_t to = key.action == Action::end ? text.size() : next_start(text, line.cursor);
            if (to == line.cursor) break;
            out = reach(line, line.cursor, layout, spot);
            spot = walk(text, line.cursor, to, spot, layout, &out);
            line.cursor = to;
            out += settle(line, spot, layout);
            break;
        }
        case Action::home:
            if (line.cursor > 0 || line.moved_down) {
                line.cursor = 0;
                out = put_cursor(line, layout);
            }
            break;
        case Action::enter:
            // A cursor taken down at the end already stands where the line
            // end takes it.
            if (line.cursor == text.size() && line.moved_down) break;
            out = reach(line, line.cursor, layout, spot);
            walk(text, line.cursor, text.size(), spot, layout, &out);
            line.cursor = text.size();
            out += '\n';
            break;
        case Action::backspace:
            out = erase_between(line, previous_start(text, line.cursor), line.cursor, layout);
            break;
        case Action::erase:
            out = erase_between(line, line.cursor, next_start(text, line.cursor), layout);
            break;
        case Action::erase_before:
            out = erase_between(line, 0, line.cursor, layout);
            break;
        case Action::erase_word: {
            std::size_t from = line.cursor;
            while (from > 0 && text[from - 1] == ' ') --from;
            while (from > 0 && text[from - 1] != ' ') --from;
            out = erase_between(line, from, line.cursor, layout);
            break;
        }
        case Action::end_of_input:
        case Action::drop:
            break;
    }
    return out;
}

bool edit_line(InputReader& in, std::string& answer, const Terminal& terminal) try {
    Line line;
    bool any_key = false;
    console_write(save_start);
    for (;;) {
        const bool redraw = terminal.wait && terminal.wait(in);
        // Asked at every key, so that a terminal made wider or narrower
        // meanwhile wraps the answer where it now does.
        Layout layout{terminal.box, terminal.columns ? terminal.columns() : 0};
        if (layout.columns == 0) layout.columns = 80;
        if (layout.columns < layout.box.column + 2) layout.columns = layout.box.column + 2;
        if (redraw) {
            std::string out(terminal.screen);
            out += save_start;
            walk(line.text, 0, line.text.size(), answer_start(layout), layout, &out);
            out += put_cursor(line, layout);
            console_write(out);
        }
        std::optional<Key> key = read_key(in, terminal.following);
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
        if (key->action == Action::enter && terminal.box.needs_text &&
            line.text.find_first_not_of(' ') == std::string::npos) {
            continue;  // no answer yet: the cursor stays in the box
        }
        console_write(apply(line, *key, layout));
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
