// Standard input: the buffered reader shared by line input, number input
// and the key read. Only the filling of the buffer differs between hosts
// (host::read_input, in each host's input.cpp).
#include <new>

#include "host.h"
#include "platform.h"

namespace platform {
namespace {

// Refills the buffer when it is empty. False at end of input; a read error
// counts as the end, since nothing more can come.
bool fill(InputReader& in) {
    if (in.begin < in.end) return true;
    if (in.at_end) return false;
    std::size_t n = host::read_input(in);
    if (n == 0) {
        in.at_end = true;
        return false;
    }
    in.begin = 0;
    in.end = n;
    return true;
}

}  // namespace

int peek_byte(InputReader& in) {
    if (!fill(in)) return -1;
    return static_cast<unsigned char>(in.buffer[in.begin]);
}

int next_byte(InputReader& in) {
    if (!fill(in)) return -1;
    return static_cast<unsigned char>(in.buffer[in.begin++]);
}

bool read_line(InputReader& in, std::string& line) try {
    if (!fill(in)) return false;
    std::string read;
    while (fill(in)) {
        const char* first = in.buffer.data() + in.begin;
        const char* last = in.buffer.data() + in.end;
        const char* lf = first;
        while (lf != last && *lf != '\n') ++lf;
        read.append(first, lf);
        if (lf != last) {
            in.begin = static_cast<std::size_t>(lf - in.buffer.data()) + 1;
            if (!read.empty() && read.back() == '\r') read.pop_back();
            break;
        }
        in.begin = in.end;
    }
    line = std::move(read);
    return true;
} catch (const std::bad_alloc&) {
    // A line that never ends (a device such as /dev/zero) or one larger
    // than memory: what was read of it is given back as the stack unwinds.
    in.out_of_memory = true;
    return false;
}

}  // namespace platform
