// The list file read as a text stream: CR LF is delivered as one LF, a CR
// not followed by LF is an ordinary character, and the first Ctrl-Z ends
// the file.
#pragma once

#include <string_view>
#include <vector>

#include "../platform/platform.h"

struct TextStream {
    platform::File file;        // handle -1 when the stream reads from memory
    std::vector<char> buffer;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool ended = false;         // end of file, Ctrl-Z or a failed read
    bool failed = false;        // a read failed before the end of the file
};

TextStream text_stream_over(platform::File file);
TextStream text_stream_over(std::string_view bytes);

// The next character, or -1 once the stream has ended.
int next_char(TextStream& stream);
