// The list file read as a text stream: CR LF is delivered as one LF, a CR
// not followed by LF is an ordinary character, and the first Ctrl-Z ends
// the file.
//
// Lists written by other editors are read as their text: a UTF-8 byte-order
// mark at the start is no part of the first line, and a list in UTF-16 that
// begins with its byte-order mark (either byte order) is delivered as UTF-8.
// Any other list is delivered byte for byte.
#pragma once

#include <string_view>
#include <vector>

#include "../common/progress_mark.h"
#include "../platform/platform.h"

enum class TextEncoding {
    undecided,  // nothing read yet
    bytes,      // the file's own bytes (after a UTF-8 byte-order mark, if any)
    utf16_le,
    utf16_be,
};

struct TextStream {
    platform::File file;        // handle -1 when the stream reads from memory
    std::vector<char> buffer;   // the text delivered next, from `pos` to `end`
    std::size_t pos = 0;
    std::size_t end = 0;
    bool ended = false;         // end of file, Ctrl-Z or a failed read
    bool failed = false;        // a read failed before the end of the file
    TextEncoding encoding = TextEncoding::undecided;
    // UTF-16 only: the file's bytes that are read but not decoded yet (half
    // a unit, or the first unit of a pair, waiting for the rest).
    std::vector<char> raw;
    std::size_t raw_read_size = 0;  // bytes a read asks for: their text fits the buffer
    bool raw_ended = false;         // nothing more comes from the file
    // The mark shown while the file is read, if any: a read may wait (a
    // FIFO, a slow share), so a mark left pending is drawn before each.
    ProgressMark* mark = nullptr;
};

TextStream text_stream_over(platform::File file);
TextStream text_stream_over(std::string_view bytes);

// The next character, or -1 once the stream has ended.
int next_char(TextStream& stream);

// Takes up to `most` characters at once, as next_char would give them, as
// long as they need no translation (no CR, no Ctrl-Z), up to and including
// a line feed; the count taken, 0 where the next character is for
// next_char (or the stream has ended).
std::size_t take_plain(TextStream& stream, char* out, std::size_t most);
