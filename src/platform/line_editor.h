// The line editor of a terminal answer, apart from the terminal itself: how
// the bytes of the keys become an answer and what is echoed for each. Each
// host decides whether its input needs it (host files only; not part of the
// platform interface), and gives it the way to see the rest of a key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace platform::editing {

// The next byte of `in` if it follows at once (the rest of one key's bytes
// arrive together), without taking it; -1 when none follows.
using Following = int (*)(InputReader& in);

// Waits until the first byte of a key can be read; true when the screen
// must be drawn again first, since the terminal was given back to the
// program meanwhile (Ctrl-Z, then fg).
using Wait = bool (*)(InputReader& in);

enum class Action {
    insert,         // a character, in `Key::character`
    left,
    right,
    home,
    end,
    backspace,      // the character before the cursor
    erase,          // the character under the cursor (Delete)
    erase_before,   // everything before the cursor (Ctrl-U)
    erase_word,     // the word before the cursor (Ctrl-W)
    enter,
    end_of_input,   // Ctrl-D
    drop,           // any other key: it changes nothing and shows nothing
};

struct Key {
    Action action = Action::drop;
    std::string character;  // one character's bytes (UTF-8, or one byte of another code)
};

// Reads one key: its first byte waits for input, the rest of its bytes are
// those that follow at once. Nothing at the end of input.
std::optional<Key> read_key(InputReader& in, Following following);

// Where the answer is shown: the box it is typed into, and the terminal's
// width, at which the terminal wraps the answer onto the next row.
struct Layout {
    AnswerBox box;
    std::size_t columns = 80;
};

// A place on the screen, its row counted from the row where the answer
// starts. A column equal to the terminal's width is the place after a full
// row: the terminal stays on the row's last cell until the next character
// comes, and only then wraps.
struct Spot {
    std::size_t row = 0;
    std::size_t column = 0;
};

// An answer as it is edited: the cursor is a byte offset on a character's
// first byte, or the end. `spot` is where writing the text before the
// cursor leaves the terminal, in a terminal `columns` wide (0: not known
// yet), kept so that typing on at the end costs the same however long the
// answer is. `moved_down` says that the terminal's cursor was taken on from
// there to the start of the next row (see apply).
struct Line {
    std::string text;
    std::size_t cursor = 0;
    bool moved_down = false;
    Spot spot;
    std::size_t columns = 0;
};

// Applies one key to the line and gives what to write to the screen so that
// it shows the line with the cursor in place, each character taking the
// cells a terminal gives it (two for a wide East Asian character, none for
// a combining mark); the line begins where the cursor was saved (ESC 7), in
// the layout's box.
std::string apply(Line& line, const Key& key, const Layout& layout);

// The terminal's width in columns now; 0 when it cannot be told.
using Columns = std::size_t (*)();

// What the editor needs of its terminal, besides the bytes: the rest of a
// key, the wait for the next one, its width, and the answer's screen and box.
struct Terminal {
    Following following = nullptr;
    Wait wait = nullptr;         // none: the keys are there (a test's pipe)
    Columns columns = nullptr;   // none, or a width it cannot tell: 80
    std::string_view screen;     // leaves the cursor where the answer starts
    AnswerBox box;
};

// Reads and edits one answer, echoing it from where the cursor stands, which
// it saves first, until Enter. Ctrl-D on an empty
// answer ends the input as on a terminal in line mode (`in` is then at its
// end, and whatever it still held is dropped); elsewhere in the line it
// does nothing, as there. Returns as read_line does: false when input ended
// before any key, or when memory ran out (`out_of_memory` set).
// When `wait` says so, `screen` is written again and the answer so far
// after it.
bool edit_line(InputReader& in, std::string& answer, const Terminal& terminal);

}  // namespace platform::editing
